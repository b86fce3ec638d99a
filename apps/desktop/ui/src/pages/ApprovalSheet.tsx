// The sheet that asks whether to accept an incoming transfer. Escape
// declines it, like the decline button; there is no other way to close it.
import { useState } from "react";
import { formatDuration, formatSize, useSecondClock } from "../format";
import type { ApprovalView } from "../state/types";
import { useApp } from "../shell/context";
import { Sheet } from "../ui/widgets";

const CONFLICT_CHOICES = [
  ["rename", "cRename"],
  ["skip", "cSkip"],
  ["overwrite", "cOverwrite"],
] as const;

/** Keyed by the transfer id, so a new approval starts with a fresh choice. */
export function ApprovalSheet({ approval }: { approval: ApprovalView }) {
  return <ApprovalBody key={approval.transferId} a={approval} />;
}

function ApprovalBody({ a }: { a: ApprovalView }) {
  const { b, s, t, run } = useApp();
  const lang = s.settings.language;
  const [conflict, setConflict] = useState("rename");
  const now = useSecondClock(a.expiresAt !== null);
  const decline = () => run(b.decline(a.transferId));
  const approve = () => run(a.conflicts.length > 0 ? b.approve(a.transferId, conflict) : b.approve(a.transferId));
  const title = t("approveTitle", { peer: a.peerName });
  const more = a.fileCount - a.files.length;
  const choices = CONFLICT_CHOICES.filter(([v]) => v !== "overwrite" || s.caps.receiveFolder);
  return (
    <Sheet label={title} onClose={decline}>
      <h2 className="text-xl font-bold break-words">{title}</h2>
      <p className="mt-2 text-2xl font-extrabold break-words">{a.name}</p>
      <p className="nums mt-1 flex flex-wrap gap-x-3 text-sm text-soft">
        <span>{t("items", { n: a.fileCount })}</span>
        <span>{formatSize(a.totalSize, lang)}</span>
        {a.freeSpace !== null && <span>{t("free", { size: formatSize(a.freeSpace, lang) })}</span>}
      </p>
      {a.fileCount > 1 && (
        <ul className="mt-3 max-h-[9rem] overflow-auto rounded-xl bg-sunk px-3 py-2 text-sm" data-files>
          {a.files.map((name, i) => (
            <li key={i} className="truncate" title={name}>
              {name}
            </li>
          ))}
          {more > 0 && <li className="text-soft">{t("andMore", { n: more })}</li>}
        </ul>
      )}
      {a.conflicts.length > 0 && (
        <>
          <p className="mt-3 text-sm font-semibold text-gold" data-conflicts>
            {t("approveConflict", { names: a.conflicts.slice(0, 3).join(", ") })}
          </p>
          <label className="mt-2 flex flex-col gap-1 text-sm font-semibold">
            {t("conflictAsk")}
            <select className="field font-normal" value={conflict} onChange={(e) => setConflict(e.target.value)}>
              {choices.map(([v, key]) => (
                <option key={v} value={v}>
                  {t(key)}
                </option>
              ))}
            </select>
          </label>
        </>
      )}
      {a.expiresAt !== null && (
        <p className="nums mt-3 text-sm text-soft" data-expires>
          {t("approveExpires", { time: formatDuration(Math.max(0, (a.expiresAt - now) / 1000), lang) })}
        </p>
      )}
      <div className="mt-6 grid grid-cols-2 gap-2">
        <button type="button" className="btn btn-quiet" onClick={decline}>
          {t("decline")}
        </button>
        <button type="button" className="btn btn-main" onClick={approve}>
          {t("approve")}
        </button>
      </div>
    </Sheet>
  );
}
