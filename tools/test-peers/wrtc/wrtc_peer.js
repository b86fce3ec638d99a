#!/usr/bin/env node
// An independent WebRTC peer for interop tests: libwebrtc through
// @roamhq/wrtc, echoing every message. Same JSON-lines protocol on
// stdin/stdout as the aiortc peer:
//   {"t": "sdp", "type": "offer"|"answer", "sdp": "..."}
//   {"t": "candidate", "candidate": "candidate:..." | null, "sdpMid": "0"}
// Only loopback candidates are passed on, so traffic stays on 127.0.0.1.
'use strict';
const readline = require('readline');
const { RTCPeerConnection } = require('@roamhq/wrtc');

const LABEL = 'kovalin/1';
const role = process.argv[2] || 'answer';
const pc = new RTCPeerConnection({ iceServers: [] });
const emit = (m) => process.stdout.write(JSON.stringify(m) + '\n');
const loopbackOnly = (sdp) =>
  sdp.split('\r\n').filter((l) => !l.startsWith('a=candidate:') || / 127\.0\.0\.1 \d+ typ /.test(l) && / udp /i.test(l)).join('\r\n');

function wire(channel) {
  channel.binaryType = 'arraybuffer';
  let greeted = false;
  channel.onopen = () => {
    if (!greeted) channel.send('hello from wrtc');
    greeted = true;
  };
  channel.onmessage = (e) => channel.send(e.data);
  if (channel.readyState === 'open') channel.onopen();
}

pc.onicecandidate = (e) => {
  if (!e.candidate) return emit({ t: 'candidate', candidate: null, sdpMid: '0' });
  if (/ 127\.0\.0\.1 \d+ typ /.test(e.candidate.candidate) && / udp /i.test(e.candidate.candidate))
    emit({ t: 'candidate', candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid });
};
pc.ondatachannel = (e) => {
  if (e.channel.label === LABEL) wire(e.channel);
};

async function start() {
  if (role === 'offer') {
    wire(pc.createDataChannel(LABEL));
    await pc.setLocalDescription(await pc.createOffer());
    emit({ t: 'sdp', type: 'offer', sdp: loopbackOnly(pc.localDescription.sdp) });
  }
}

const pending = [];
let remoteSet = false;
const lines = readline.createInterface({ input: process.stdin });
let chain = start();
lines.on('line', (line) => {
  chain = chain.then(async () => {
    const m = JSON.parse(line);
    if (m.t === 'sdp') {
      await pc.setRemoteDescription({ type: m.type, sdp: m.sdp });
      remoteSet = true;
      for (const c of pending.splice(0)) await pc.addIceCandidate(c);
      if (m.type === 'offer') {
        await pc.setLocalDescription(await pc.createAnswer());
        emit({ t: 'sdp', type: 'answer', sdp: loopbackOnly(pc.localDescription.sdp) });
      }
    } else if (m.t === 'candidate' && m.candidate) {
      const c = { candidate: m.candidate, sdpMid: m.sdpMid || '0' };
      if (remoteSet) await pc.addIceCandidate(c);
      else pending.push(c);
    }
  }).catch((err) => process.stderr.write(String(err) + '\n'));
});
lines.on('close', () => {
  pc.close();
  process.exit(0);
});
