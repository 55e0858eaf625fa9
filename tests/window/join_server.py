"""A signalling server stand-in on loopback: writes every text frame it receives to a file.
   join_server.py PORT_FILE FRAMES_FILE"""
import asyncio
import sys

import websockets


async def main():
    port_file, frames_file = sys.argv[1], sys.argv[2]

    async def handle(socket, path=None):
        try:
            async for frame in socket:
                with open(frames_file, "a") as out:
                    out.write(f"{frame}\n")
        except websockets.exceptions.ConnectionClosed:
            pass  # the program drops the connection without a close frame when it ends

    async with websockets.serve(handle, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        with open(port_file, "w") as out:
            out.write(f"{port}\n")
        await asyncio.sleep(60)


asyncio.run(main())
