#!/usr/bin/python3
"""An independent WebRTC peer for interop tests: aiortc, echoing every message.

Speaks JSON lines on stdin/stdout with the test:
  {"t": "sdp", "type": "offer"|"answer", "sdp": "..."}
  {"t": "candidate", "candidate": "candidate:..." | null, "sdpMid": "0"}
It opens (as offerer) or accepts (as answerer) the channel "kovalin/1", sends
"hello from aiortc" once the channel is open, and sends every message it
receives straight back with its type. It exits when stdin closes.
"""
import asyncio
import json
import sys

import aioice.ice

# aioice leaves loopback out of its host candidates; the tests run on loopback only.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription  # noqa: E402
from aiortc.sdp import candidate_from_sdp  # noqa: E402

LABEL = "kovalin/1"


def emit(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def wire(channel):
    @channel.on("open")
    def on_open():
        channel.send("hello from aiortc")

    @channel.on("message")
    def on_message(message):
        channel.send(message)

    if channel.readyState == "open":
        on_open()


async def main(role):
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))  # no STUN: loopback only
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    @pc.on("datachannel")
    def on_datachannel(channel):
        if channel.label == LABEL:
            wire(channel)

    if role == "offer":
        wire(pc.createDataChannel(LABEL))
        await pc.setLocalDescription(await pc.createOffer())
        emit({"t": "sdp", "type": "offer", "sdp": pc.localDescription.sdp})

    async def add_candidate(message):
        if message["candidate"] is None:
            await pc.sctp.transport.transport.addRemoteCandidate(None)
            return
        text = message["candidate"]
        if text.startswith("candidate:"):
            text = text[len("candidate:"):]
        candidate = candidate_from_sdp(text)
        candidate.sdpMid = message.get("sdpMid") or "0"
        await pc.addIceCandidate(candidate)

    # Candidates can overtake the description they belong to; hold them until it is set.
    held = []
    while True:
        line = await reader.readline()
        if not line:
            break
        message = json.loads(line)
        if message["t"] == "sdp":
            await pc.setRemoteDescription(RTCSessionDescription(message["sdp"], message["type"]))
            for early in held:
                await add_candidate(early)
            held = None
            if message["type"] == "offer":
                await pc.setLocalDescription(await pc.createAnswer())
                emit({"t": "sdp", "type": "answer", "sdp": pc.localDescription.sdp})
        elif message["t"] == "candidate":
            if held is not None:
                held.append(message)
            else:
                await add_candidate(message)
    await pc.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else "answer"))
