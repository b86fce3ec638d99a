// The pairing sheet: a code to show or one to enter, then the stages the
// native side moves the attempt through. The sheet never changes a stage
// itself; it only sends the user's choices.
import { Camera, Check, ShieldCheck, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { formatDuration, useSecondClock } from "../format";
import { pairingErrorText } from "../i18n/translate";
import { loadQrReader } from "../qr";
import { QrImage } from "../screens/parts";
import { canStartPairing, filterCode, groupThree, pastCode, showTabContent } from "../screens/rules";
import { useApp, type PairTab } from "../shell/context";
import { DeviceIcon, Sheet, Spinner } from "../ui/widgets";

const hasCamera = () => typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function";

function SpinnerLine({ text }: { text: string }) {
  return (
    <p className="mt-4 flex items-center justify-center gap-2 py-6 font-semibold text-soft" role="status">
      <Spinner />
      {text}
    </p>
  );
}

export function PairingSheet({
  tab,
  setTab,
  onClose,
}: {
  tab: PairTab;
  setTab: (tab: PairTab) => void;
  onClose: () => void;
}) {
  const { b, s, t, run } = useApp();
  const lang = s.settings.language;
  const p = s.pairing;
  const [codeText, setCodeText] = useState("");
  const [scanning, setScanning] = useState(false);
  const asked = useRef(false);
  const now = useSecondClock(true);
  const canStart = canStartPairing(s.signaling, s.lan);
  const past = pastCode(p);
  const peerName = p?.peer?.name ?? "";
  const remaining = p ? (p.expiresAt - now) / 1000 : 0;

  useEffect(() => {
    if (tab === "show" && p === null && canStart && !asked.current) {
      asked.current = true;
      run(b.startPairing());
    }
  }, [tab, p, canStart, b, run]);

  const pressTab = (k: PairTab) => {
    setTab(k);
    setScanning(false);
    asked.current = false;
    run(b.closePairing());
  };
  const join = (input: string) => run(b.joinPairing(input));
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (codeText.length >= 6) join(codeText);
  };

  const heading = p?.stage === "confirm" ? t("pairConfirm", { name: peerName }) : t("pairTitle");
  const show = showTabContent(p, canStart, now);

  return (
    <Sheet label={t("pairTitle")} onClose={onClose}>
      <div className="flex items-center justify-between gap-3">
        <h2 className="min-w-0 text-xl font-bold break-words">{heading}</h2>
        <button type="button" className="icon-btn" aria-label={t("close")} title={t("close")} onClick={onClose}>
          <X aria-hidden className="h-5 w-5" />
        </button>
      </div>
      {!past && (
        <div role="tablist" className="mt-4 grid grid-cols-2 gap-1 rounded-xl bg-sunk p-1">
          {(["show", "enter"] as const).map((k) => (
            <button
              key={k}
              type="button"
              role="tab"
              aria-selected={tab === k}
              onClick={() => pressTab(k)}
              className={`min-h-10 rounded-[10px] font-semibold ${tab === k ? "bg-page shadow-lift" : "text-soft"}`}
            >
              {t(k === "show" ? "pairShow" : "pairEnter")}
            </button>
          ))}
        </div>
      )}
      {p?.stage === "failed" && (
        <p role="alert" className="mt-4 rounded-xl bg-bad/10 p-3 text-sm font-semibold text-bad">
          {pairingErrorText(lang, p.error)}
        </p>
      )}
      {!past && tab === "show" && (
        <div className="mt-4 flex flex-col items-center gap-3 text-center">
          {show === "code" && p && (
            <>
              {p.qr ? <PairingQr text={p.qr} /> : null}
              <p className="nums text-4xl font-extrabold tracking-[0.25em]" data-code>
                {groupThree(p.code)}
              </p>
              <p className="text-sm text-soft">{t(p.qr ? "pairScanHint" : "pairLocalHint")}</p>
              <p className="nums text-sm font-semibold text-gold" data-expires>
                {t("pairExpires", { time: formatDuration(remaining, lang) })}
              </p>
            </>
          )}
          {show === "new" && (
            <button type="button" className="btn btn-main w-full" onClick={() => run(b.startPairing())}>
              {t("pairNew")}
            </button>
          )}
          {show === "wait" && <SpinnerLine text={t("loading")} />}
          {show === "offline" && <p className="py-4 text-soft">{t("peOffline")}</p>}
        </div>
      )}
      {!past && tab === "enter" && (
        <div className="mt-4">
          {p?.stage === "starting" ? (
            <SpinnerLine text={t("sigConnecting")} />
          ) : scanning ? (
            <QrScanner
              onText={(text) => {
                setScanning(false);
                join(text);
              }}
              onStop={() => setScanning(false)}
            />
          ) : (
            <form onSubmit={submit} className="flex flex-col gap-3">
              <label className="flex flex-col gap-1.5 text-sm font-semibold">
                {t("pairCodeLabel")}
                <input
                  className="field nums h-14 text-center text-2xl font-bold tracking-[0.3em]"
                  autoFocus
                  inputMode="numeric"
                  autoComplete="off"
                  value={codeText}
                  onChange={(e) => setCodeText(filterCode(e.target.value))}
                />
              </label>
              <button type="submit" className="btn btn-main w-full" disabled={codeText.length < 6}>
                {t("pairJoin")}
              </button>
              {hasCamera() && (
                <button type="button" className="btn btn-quiet w-full" onClick={() => setScanning(true)}>
                  <Camera aria-hidden className="h-5 w-5" />
                  {t("pairScan")}
                </button>
              )}
            </form>
          )}
        </div>
      )}
      {p?.stage === "exchange" && <SpinnerLine text={t("pairExchange")} />}
      {past && p?.peer && p.stage !== "exchange" && (
        <div className="mt-4 flex flex-col items-center gap-2 text-center">
          <span
            className={`grid h-14 w-14 place-items-center rounded-2xl ${
              p.stage === "done" ? "bg-good text-on" : "bg-blue text-on"
            }`}
          >
            {p.stage === "done" ? <Check aria-hidden className="h-7 w-7" /> : <DeviceIcon type={p.peer.type} className="h-7 w-7" />}
          </span>
          <p className="font-bold break-words">{p.stage === "done" ? t("pairDone", { name: peerName }) : peerName}</p>
          {p.stage !== "done" && <p className="text-sm text-soft">{p.peer.os}</p>}
          {p.stage === "confirm" && (
            <>
              <p className="nums mt-2 text-4xl font-extrabold tracking-[0.2em]" data-sas>
                {groupThree(p.sas)}
              </p>
              <p className="text-sm text-soft">{t("pairSas")}</p>
              {p.qrVerified && (
                <p className="flex items-center gap-1.5 text-sm font-semibold text-good">
                  <ShieldCheck aria-hidden className="h-4 w-4" />
                  {t("pairQrOk")}
                </p>
              )}
              <div className="mt-3 grid w-full grid-cols-2 gap-2">
                <button type="button" className="btn btn-main" onClick={() => run(b.confirmPairing(true))}>
                  {t("pairYes")}
                </button>
                <button type="button" className="btn btn-quiet" onClick={() => run(b.confirmPairing(false))}>
                  {t("pairNo")}
                </button>
              </div>
            </>
          )}
          {p.stage === "waitingPeer" && <SpinnerLine text={t("pairPeerWait", { name: peerName })} />}
          {p.stage === "done" && (
            <button type="button" className="btn btn-main mt-3 w-full" onClick={onClose}>
              {t("done")}
            </button>
          )}
        </div>
      )}
    </Sheet>
  );
}

export function PairingQr({ text }: { text: string }) {
  return <QrImage text={text} label="QR" colour="#081238" className="w-[13rem] rounded-2xl" />;
}

/** Reads pairing links from the camera, five frames a second at most. */
export function QrScanner({ onText, onStop }: { onText: (text: string) => void; onStop: () => void }) {
  const { t } = useApp();
  const video = useRef<HTMLVideoElement>(null);
  const [failed, setFailed] = useState(false);
  const report = useRef(onText);
  report.current = onText;

  useEffect(() => {
    let gone = false;
    let stream: MediaStream | null = null;
    let timer: ReturnType<typeof setInterval> | undefined;
    const stopTracks = (s: MediaStream) => s.getTracks().forEach((tr) => tr.stop());
    (async () => {
      try {
        const read = await loadQrReader();
        const got = await navigator.mediaDevices.getUserMedia({ video: { facingMode: "environment" }, audio: false });
        if (gone) {
          stopTracks(got);
          return;
        }
        stream = got;
        const v = video.current;
        if (!v) return;
        v.srcObject = got;
        await v.play();
        if (gone) return;
        const canvas = document.createElement("canvas");
        const g = canvas.getContext("2d", { willReadFrequently: true });
        timer = setInterval(() => {
          if (!g || v.videoWidth === 0) return;
          canvas.width = 480;
          canvas.height = Math.round((480 * v.videoHeight) / v.videoWidth);
          g.drawImage(v, 0, 0, canvas.width, canvas.height);
          const img = g.getImageData(0, 0, canvas.width, canvas.height);
          const text = read(img.data, img.width, img.height)?.data;
          if (text && text.includes("#pair=")) {
            clearInterval(timer);
            timer = undefined;
            report.current(text);
          }
        }, 200);
      } catch {
        if (!gone) setFailed(true);
      }
    })();
    return () => {
      gone = true;
      if (timer !== undefined) clearInterval(timer);
      if (stream) stopTracks(stream);
    };
  }, []);

  return (
    <div className="flex flex-col gap-3">
      {failed ? (
        <p role="alert" className="rounded-xl bg-bad/10 p-3 text-sm font-semibold text-bad">
          {t("pairNoCamera")}
        </p>
      ) : (
        <video ref={video} muted playsInline className="aspect-square w-full rounded-2xl bg-black object-cover" />
      )}
      <button type="button" className="btn btn-quiet w-full" onClick={onStop}>
        {t("pairScanStop")}
      </button>
    </div>
  );
}
