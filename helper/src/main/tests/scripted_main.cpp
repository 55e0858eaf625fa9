// The program with a scripted network side in place of the signalling session: the window
// tests drive the real window and see each command on standard output. The first digit of the
// code picks the answer: 1 fails with a known text, 2 shares, 3 stays connecting, 4 fails with
// a text whose glyphs the window cannot know in advance, 5 fails with a text too long for one
// line, 6 fails with a server's hostile text (a forged log line with control bytes, then some
// 10,000 characters).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "main/startup.h"

namespace {

using namespace helper;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

boost::asio::awaitable<void> scripted_loop(CommandReceiver commands, StatusSender status,
                                           runtime::Executor) {
    while (auto command = co_await commands.recv()) {
        if (std::holds_alternative<ui::Stop>(*command)) {
            say("stop");
            continue;
        }
        const std::string code = std::get<ui::Connect>(*command).code.text();
        say("connect " + code);
        status.send(ui::Connecting{});
        switch (code.front()) {
            case '1':
                status.send(
                    ui::Failed{"연결하지 못했습니다. 번호가 맞는지 확인하고 다시 시도해 주세요"});
                break;
            case '2':
                status.send(ui::Sharing{});
                break;
            case '4':
                status.send(ui::Failed{"서버 응답: 똠방각하 뷁햏 꿿쀍 (코드 4711)"});
                break;
            case '5':
                status.send(ui::Failed{
                    "화면을 캡처할 수 없습니다: X 서버에 연결하지 못했습니다: 디스플레이를 열 수 "
                    "없습니다. 잠시 후 다시 시도해 주세요"});
                break;
            case '6': {
                std::string text = std::string(
                                       "서버 오류\r\n2026-01-01T00:00:00.000000Z  INFO "
                                       "helper: FORGED LINE\x1b[2J\x07") +
                                   '\0' + " ";
                while (text.size() < 10000) {
                    text += "연결 실패 ";
                }
                status.send(ui::Failed{std::move(text)});
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace

int main() {
    const int code = helper::run_program(scripted_loop);
    std::fflush(nullptr);
    std::_Exit(code);
}
