// The notification sound: two short sine tones, rising for good news and
// falling for a failure. Every failure is silent.

let context: AudioContext | null = null;

type ContextMaker = () => AudioContext;
const makeContext: ContextMaker = () => new AudioContext();

function tone(ctx: AudioContext, frequency: number, at: number) {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.frequency.value = frequency;
  gain.gain.setValueAtTime(0.08, at);
  gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.16);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(at);
  osc.stop(at + 0.18);
}

export function playNoticeSound(rising: boolean, make: ContextMaker = makeContext): void {
  try {
    if (!context) context = make();
    const ctx = context;
    // The webview holds audio back until the user has used the page; the
    // tones are scheduled without waiting for the resume.
    if (ctx.state === "suspended") void ctx.resume().catch(() => {});
    const now = ctx.currentTime;
    const [first, second] = rising ? [660, 990] : [440, 330];
    tone(ctx, first, now);
    tone(ctx, second, now + 0.12);
  } catch {
    // No audio here: no sound, nothing else.
  }
}

/** The sound request of an event payload: absent or true rises. */
export function soundIsRising(payload: unknown): boolean {
  return payload === undefined || payload === true;
}

/** For tests: forget the page's audio context. */
export function resetSound(): void {
  context = null;
}
