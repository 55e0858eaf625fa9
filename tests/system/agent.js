// Browser support agent: hosts a session at the test signalling server, answers the
// customer's offer, shows the video and sends input. The tests drive it through
// window.agent; a person can use it by hand (tick "control" and work in the video).
//   ?unforgiving=1  the peer connection exists from the customer's arrival on and every
//                   candidate goes to addIceCandidate as it comes (one before the offer is
//                   refused with InvalidStateError); the agent's own candidates are kept back,
//                   so the connection forms from the customer's candidates alone
//   ?pt=N           the answer lists the customer's H.264 codec (packetization-mode 1,
//                   profile 42e01f) alone, under payload type N
"use strict";

const params = new URLSearchParams(location.search);
const unforgiving = params.get("unforgiving") === "1";
const answerPayloadType = params.get("pt") ? Number(params.get("pt")) : null;
const wsUrl = params.get("ws") || `ws://${location.host}/ws`;
const video = document.getElementById("video");
const status = document.getElementById("status");
const canvas = document.createElement("canvas");
const ctx = canvas.getContext("2d", { willReadFrequently: true });

const agent = {
  code: null,
  customerJoined: false,
  customerLeft: null,
  consent: null,
  frames: 0,
  firstFrameAt: null,
  lastFrameAt: null,
  frameTimes: [],
  diag: [],
  inbox: [],
  offerSdp: null,
  candidatesSent: 0,
  remoteCandidates: 0,
  connectionState: "new",
  errors: [],
  refused: [],
};
window.agent = agent;

let ws = null;
let pc = null;
const pending = [];

function show(text) {
  status.textContent = text;
}

function send(value) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(value));
}

agent.sendInput = (event) => send({ type: "input", event });
agent.control = (action, extra) => send(Object.assign({ type: "control", action }, extra || {}));
agent.leave = () => send({ type: "leave" });
agent.sendRaw = (text) => ws.send(text);

// Floods the customer with input events in one go (for the stress scenario).
agent.flood = (count) => {
  for (let i = 0; i < count; i++) {
    const x = (i % 100) / 100;
    const y = Math.floor(i / 100) % 100 / 100;
    send({ type: "input", event: { kind: "mouse_move", x, y } });
  }
  return count;
};

// RGB at fractions of the decoded picture, averaged over 3 x 3 pixels.
agent.pixel = (fx, fy) => {
  const w = video.videoWidth;
  const h = video.videoHeight;
  if (!w || !h) return null;
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  ctx.drawImage(video, 0, 0, w, h);
  const x = Math.min(w - 2, Math.max(1, Math.floor(fx * w)));
  const y = Math.min(h - 2, Math.max(1, Math.floor(fy * h)));
  const d = ctx.getImageData(x - 1, y - 1, 3, 3).data;
  const rgb = [0, 0, 0];
  for (let i = 0; i < 9; i++) for (let c = 0; c < 3; c++) rgb[c] += d[i * 4 + c];
  return rgb.map((v) => Math.round(v / 9));
};

agent.size = () => [video.videoWidth, video.videoHeight];

agent.stats = async () => {
  if (!pc) return null;
  const out = {};
  const report = await pc.getStats();
  report.forEach((s) => {
    if (s.type === "inbound-rtp" && s.kind === "video") {
      Object.assign(out, {
        framesDecoded: s.framesDecoded,
        framesReceived: s.framesReceived,
        keyFramesDecoded: s.keyFramesDecoded,
        packetsReceived: s.packetsReceived,
        packetsLost: s.packetsLost,
        nackCount: s.nackCount,
        pliCount: s.pliCount,
        firCount: s.firCount,
        freezeCount: s.freezeCount,
        totalFreezesDuration: s.totalFreezesDuration,
        retransmittedPacketsReceived: s.retransmittedPacketsReceived,
        frameWidth: s.frameWidth,
        frameHeight: s.frameHeight,
        codecId: s.codecId,
        decoderImplementation: s.decoderImplementation,
      });
    }
  });
  if (out.codecId) {
    const codec = report.get(out.codecId);
    if (codec) {
      out.codec = `${codec.mimeType} ${codec.sdpFmtpLine || ""}`.trim();
      out.payloadType = codec.payloadType;
    }
  }
  return out;
};

agent.longestGap = (sinceMs) => {
  const t = agent.frameTimes.filter((v) => sinceMs === undefined || v >= sinceMs);
  let gap = 0;
  for (let i = 1; i < t.length; i++) gap = Math.max(gap, t[i] - t[i - 1]);
  return t.length < 2 ? null : gap;
};

function countFrames() {
  const tick = (now) => {
    agent.frames += 1;
    agent.lastFrameAt = now;
    if (agent.firstFrameAt === null) agent.firstFrameAt = now;
    agent.frameTimes.push(now);
    if (agent.frameTimes.length > 20000) agent.frameTimes.splice(0, 10000);
    video.requestVideoFrameCallback(tick);
  };
  video.requestVideoFrameCallback(tick);
}

async function addRemoteCandidate(c) {
  // The customer's candidates carry an empty media id: the m-line index names the section.
  const init = { candidate: c.candidate, sdpMLineIndex: c.sdpMLineIndex ?? 0 };
  if (c.sdpMid) init.sdpMid = c.sdpMid;
  const early = !pc.remoteDescription;
  try {
    await pc.addIceCandidate(init);
    agent.remoteCandidates += 1;
  } catch (e) {
    if (early) agent.refused.push(`${c.candidate}: ${e}`);
    else agent.errors.push(`addIceCandidate: ${e}`);
  }
}

// The answer with the customer's H.264 packetization-mode 1 / 42e01f codec alone, renamed to
// payload type `pt`.
function renumberH264(sdp, pt) {
  const lines = sdp.split("\r\n");
  const rtpmap = new Map();
  const fmtp = new Map();
  for (const line of lines) {
    let m = /^a=rtpmap:(\d+) (.*)$/.exec(line);
    if (m) rtpmap.set(m[1], m[2].toLowerCase());
    m = /^a=fmtp:(\d+) (.*)$/.exec(line);
    if (m) fmtp.set(m[1], m[2].toLowerCase());
  }
  const track = [...rtpmap.keys()].find((k) => {
    const f = fmtp.get(k) || "";
    return rtpmap.get(k) === "h264/90000" && f.includes("packetization-mode=1") && f.includes("profile-level-id=42e01f");
  });
  if (track === undefined) throw new Error("the offer holds no H.264 42e01f with packetization-mode 1");
  const out = [];
  for (const line of lines) {
    const m = /^a=(rtpmap|fmtp|rtcp-fb):(\d+)( .*)$/.exec(line);
    if (line.startsWith("m=video ")) {
      out.push(line.split(" ").slice(0, 3).concat([String(pt)]).join(" "));
    } else if (m) {
      if (m[2] === track) out.push(`a=${m[1]}:${pt}${m[3]}`);
    } else {
      out.push(line);
    }
  }
  return out.join("\r\n");
}

function withoutCandidates(sdp) {
  return sdp
    .split("\r\n")
    .filter((l) => !l.startsWith("a=candidate:") && l !== "a=end-of-candidates")
    .join("\r\n");
}

// Chromium gathers host candidates of every interface only for a page that has been granted
// a media device; without it the page offers the default route's address alone (none in an
// isolated network namespace). The tests launch it with a fake camera and automatic consent.
async function grantMedia() {
  if (params.get("media") !== "1") return;
  if (!navigator.mediaDevices) {
    agent.errors.push("no media devices on this page");
    return;
  }
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ video: true });
    stream.getTracks().forEach((t) => t.stop());
  } catch (e) {
    agent.errors.push(`getUserMedia: ${e}`);
  }
}

async function ensurePeer() {
  if (pc) return;
  await grantMedia();
  pc = new RTCPeerConnection({ iceServers: [] });
  pc.ontrack = (e) => {
    video.srcObject = e.streams[0] || new MediaStream([e.track]);
    video.play().catch((err) => agent.errors.push(`play: ${err}`));
  };
  pc.onicecandidate = (e) => {
    if (!e.candidate || !e.candidate.candidate || unforgiving) return;
    agent.candidatesSent += 1;
    send({
      type: "signal",
      payload: {
        candidate: {
          candidate: e.candidate.candidate,
          sdpMid: e.candidate.sdpMid,
          sdpMLineIndex: e.candidate.sdpMLineIndex,
        },
      },
    });
  };
  pc.onconnectionstatechange = () => {
    agent.connectionState = pc.connectionState;
    show(`connection ${pc.connectionState}`);
  };
}

async function onOffer(sdp) {
  agent.offerSdp = sdp;
  await ensurePeer();
  await pc.setRemoteDescription({ type: "offer", sdp });
  for (const c of pending.splice(0)) await addRemoteCandidate(c);
  let answer = await pc.createAnswer();
  if (answerPayloadType !== null) answer = { type: "answer", sdp: renumberH264(answer.sdp, answerPayloadType) };
  await pc.setLocalDescription(answer);
  const sent = unforgiving ? withoutCandidates(pc.localDescription.sdp) : pc.localDescription.sdp;
  send({ type: "signal", payload: { sdp: { sdp: sent, type: "answer" } } });
}

async function onMessage(msg) {
  agent.inbox.push(msg);
  switch (msg.type) {
    case "hosted":
      agent.code = msg.code;
      show(`support code ${msg.code.slice(0, 3)}-${msg.code.slice(3)}: waiting for the customer`);
      break;
    case "customer_joined":
      agent.customerJoined = true;
      show("customer joined");
      if (unforgiving) await ensurePeer();
      break;
    case "consent":
      agent.consent = msg.granted;
      break;
    case "diag":
      agent.diag.push(msg.msg);
      break;
    case "customer_left":
      agent.customerLeft = msg.reason;
      show(`customer left (${msg.reason})`);
      break;
    case "signal": {
      const p = msg.payload;
      if (p && typeof p === "object" && "sdp" in p) {
        await onOffer(p.sdp.sdp);
      } else if (p && typeof p === "object" && p.candidate && p.candidate.candidate) {
        if (pc && (unforgiving || pc.remoteDescription)) await addRemoteCandidate(p.candidate);
        else pending.push(p.candidate);
      }
      break;
    }
    case "error":
      agent.errors.push(JSON.stringify(msg));
      show(`server error ${JSON.stringify(msg.error)}`);
      break;
    default:
      break;
  }
}

function connect() {
  ws = new WebSocket(wsUrl);
  let chain = Promise.resolve();
  ws.onopen = () => {
    const host = { type: "host", role: "console" };
    if (params.get("code")) host.code = params.get("code");
    send(host);
  };
  // Messages are handled strictly in order, each after the previous one's awaits.
  ws.onmessage = (e) => {
    const msg = JSON.parse(e.data);
    chain = chain.then(() => onMessage(msg)).catch((err) => agent.errors.push(String(err)));
  };
  ws.onclose = () => show("signalling connection closed");
}

// ---- control by hand ------------------------------------------------------------------
const controlBox = document.getElementById("control");
function controlling() {
  return controlBox && controlBox.checked;
}
function fractions(e) {
  const r = video.getBoundingClientRect();
  // The picture keeps its aspect ratio inside the element.
  const vw = video.videoWidth || r.width;
  const vh = video.videoHeight || r.height;
  const scale = Math.min(r.width / vw, r.height / vh);
  const ox = (r.width - vw * scale) / 2;
  const oy = (r.height - vh * scale) / 2;
  return [(e.clientX - r.left - ox) / (vw * scale), (e.clientY - r.top - oy) / (vh * scale)];
}
const buttons = ["left", "middle", "right"];
video.addEventListener("mousemove", (e) => {
  if (!controlling()) return;
  const [x, y] = fractions(e);
  agent.sendInput({ kind: "mouse_move", x, y });
});
video.addEventListener("mousedown", (e) => {
  if (!controlling()) return;
  e.preventDefault();
  video.focus();
  agent.sendInput({ kind: "mouse_down", button: buttons[e.button] || "left" });
});
video.addEventListener("mouseup", (e) => {
  if (controlling()) agent.sendInput({ kind: "mouse_up", button: buttons[e.button] || "left" });
});
video.addEventListener("contextmenu", (e) => controlling() && e.preventDefault());
video.addEventListener(
  "wheel",
  (e) => {
    if (!controlling()) return;
    e.preventDefault();
    agent.sendInput({ kind: "scroll", dx: Math.sign(e.deltaX), dy: Math.sign(e.deltaY) });
  },
  { passive: false },
);
video.addEventListener("keydown", (e) => {
  if (!controlling()) return;
  e.preventDefault();
  agent.sendInput({ kind: "key_down", code: e.code });
});
video.addEventListener("keyup", (e) => {
  if (!controlling()) return;
  e.preventDefault();
  agent.sendInput({ kind: "key_up", code: e.code });
});
const clipForm = document.getElementById("clip");
if (clipForm) {
  clipForm.addEventListener("submit", (e) => {
    e.preventDefault();
    const text = document.getElementById("cliptext").value;
    agent.sendInput({ kind: "set_clipboard", text });
  });
}
const leaveButton = document.getElementById("leave");
if (leaveButton) leaveButton.addEventListener("click", () => agent.leave());

countFrames();
connect();
