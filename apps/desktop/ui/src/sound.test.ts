import { afterEach, describe, expect, it, vi } from "vitest";
import { playNoticeSound, resetSound, soundIsRising } from "./sound";

interface Scheduled {
  frequency: number;
  start: number;
  stop: number;
  gain: [string, number, number][];
}

function fakeAudio(state: AudioContextState = "running", now = 10) {
  const tones: Scheduled[] = [];
  const resume = vi.fn(() => Promise.resolve());
  const ctx = {
    state,
    currentTime: now,
    destination: {},
    resume,
    createOscillator() {
      const tone: Scheduled = { frequency: 0, start: -1, stop: -1, gain: [] };
      tones.push(tone);
      let gainOf: Scheduled["gain"] | null = null;
      return {
        frequency: {
          set value(v: number) {
            tone.frequency = v;
          },
        },
        connect: (g: { __log: Scheduled["gain"] }) => {
          gainOf = g.__log;
          tone.gain = gainOf;
        },
        start: (t: number) => (tone.start = t),
        stop: (t: number) => (tone.stop = t),
      };
    },
    createGain() {
      const log: Scheduled["gain"] = [];
      return {
        __log: log,
        gain: {
          setValueAtTime: (v: number, t: number) => log.push(["set", v, t]),
          exponentialRampToValueAtTime: (v: number, t: number) => log.push(["ramp", v, t]),
        },
        connect: () => {},
      };
    },
  };
  const make = vi.fn(() => ctx as unknown as AudioContext);
  return { tones, make, resume };
}

const round = (x: number) => Math.round(x * 1000) / 1000;

describe("notice sound", () => {
  afterEach(() => resetSound());

  it.each([
    [true, [660, 990]],
    [false, [440, 330]],
  ])("rising %s plays %o, each tone 0.18 s, the second 0.12 s later", (rising, freqs) => {
    const audio = fakeAudio();
    playNoticeSound(rising, audio.make);
    expect(audio.tones.map((t) => t.frequency)).toEqual(freqs);
    expect(audio.tones.map((t) => [round(t.start), round(t.stop)])).toEqual([
      [10, 10.18],
      [10.12, 10.3],
    ]);
    expect(audio.tones[1].gain.map(([k, v, t]) => [k, v, round(t)])).toEqual([
      ["set", 0.08, 10.12],
      ["ramp", 0.0001, 10.28],
    ]);
  });

  it("makes one context per page and asks a suspended one to resume without waiting", () => {
    const audio = fakeAudio("suspended");
    playNoticeSound(true, audio.make);
    playNoticeSound(false, audio.make);
    expect(audio.make).toHaveBeenCalledTimes(1);
    expect(audio.resume).toHaveBeenCalledTimes(2);
    expect(audio.tones).toHaveLength(4);
  });

  it("is silent when audio cannot be had", () => {
    expect(() =>
      playNoticeSound(true, () => {
        throw new Error("no audio");
      }),
    ).not.toThrow();
  });

  it.each([
    [undefined, true],
    [true, true],
    [false, false],
    [null, false],
  ])("payload %j rises: %s", (payload, want) => {
    expect(soundIsRising(payload)).toBe(want);
  });
});
