import { Download, FolderOpen, History as HistoryIcon, RotateCw, SearchX, Trash2 } from "lucide-react";
import { useState } from "react";
import { formatDate, formatDuration, formatSize } from "../format";
import { transferErrorText } from "../i18n/translate";
import { useApp } from "../shell/context";
import { EmptyState, FileIcon, MoreMenu, Panel, SearchField, type MenuItem } from "../ui/widgets";
import {
  entryDuration,
  historyActions,
  readHistory,
  unfiltered,
  useLatest,
  type HistoryEntry,
  type HistoryQuery,
} from "../screens/lists";

function HistoryRow({ e }: { e: HistoryEntry }) {
  const { b, s, t, run } = useApp();
  const lang = s.settings.language;
  const duration = entryDuration(e);
  const items: Record<string, MenuItem> = {
    retry: { text: t("retry"), icon: RotateCw, action: () => run(b.resume(e.id)) },
    openFolder: { text: t("openFolder"), icon: FolderOpen, action: () => run(b.saveTransfer(e.id)) },
    delete: { text: t("delete"), icon: Trash2, action: () => run(b.deleteHistory(e.id)), bad: true },
  };
  const statusColour = e.status === "completed" ? "text-good" : e.status === "failed" ? "text-bad" : "text-soft";
  return (
    <li className="flex items-center gap-3 py-2.5" data-history={e.name}>
      <span
        className={`grid h-10 w-10 flex-none place-items-center rounded-xl ${
          e.direction === "receive" ? "bg-violet/15 text-violet" : "bg-blue/15 text-blue"
        }`}
      >
        <FileIcon kind={e.kind} name={e.name} />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate font-semibold" title={e.name}>
          {e.name}
        </span>
        <span className="nums flex flex-wrap gap-x-3 text-sm text-soft" data-figures>
          <span className="truncate">{t(e.direction === "receive" ? "from" : "to", { name: e.peerName })}</span>
          <span>{formatSize(e.totalSize, lang)}</span>
          {e.fileCount > 1 && <span>{t("items", { n: e.fileCount })}</span>}
          {duration !== null && <span>{formatDuration(duration, lang)}</span>}
          {e.status === "completed" && e.avgSpeed > 0 && <span>{formatSize(e.avgSpeed, lang)}/s</span>}
          <span>{formatDate(e.completedAt ?? e.createdAt, lang)}</span>
        </span>
        {e.error !== "" && e.status !== "completed" && (
          <span className="block text-sm text-bad">{transferErrorText(lang, e.error)}</span>
        )}
      </span>
      <span className={`hidden text-sm font-semibold sm:block ${statusColour}`}>{t(`st_${e.status}`)}</span>
      <MoreMenu label={t("more")} items={historyActions(e, s.caps.openFiles).map((k) => items[k])} />
    </li>
  );
}

export function HistoryPage() {
  const { b, t, s, run, ask } = useApp();
  const [query, setQuery] = useState<HistoryQuery>({ search: "", direction: "all", status: "all" });
  const key = `${s.historyRev}\u0000${query.search}\u0000${query.direction}\u0000${query.status}`;
  const list = useLatest(() => b.history(query), readHistory, key, (e) => run(Promise.reject(e)));
  const none = list === null || list.length === 0;
  const clear = async () => {
    if (await ask({ title: t("clearHistoryAsk"), body: t("clearHistoryBody"), yes: t("clearHistory"), bad: true }))
      run(b.clearHistory());
  };
  const set = (patch: Partial<HistoryQuery>) => setQuery((q) => ({ ...q, ...patch }));

  return (
    <div data-page="history" className="flex max-w-[48rem] flex-col gap-4">
      <h1 className="text-2xl font-extrabold tracking-tight">{t("history")}</h1>
      <Panel
        title={t("history")}
        action={
          <>
            <button
              type="button"
              className="btn btn-quiet min-h-9 px-3 text-sm"
              disabled={none}
              onClick={() => run(b.exportHistoryCsv())}
            >
              <Download aria-hidden className="h-4 w-4" />
              {t("exportCsv")}
            </button>
            <button
              type="button"
              className="icon-btn"
              aria-label={t("clearHistory")}
              title={t("clearHistory")}
              disabled={none}
              onClick={() => void clear()}
            >
              <Trash2 aria-hidden className="h-5 w-5" />
            </button>
          </>
        }
      >
        {(!unfiltered(query) || (list !== null && list.length > 0)) && (
          <div className="mb-3 grid gap-2 sm:grid-cols-[minmax(0,1fr)_auto_auto]">
            <SearchField label={t("searchHistory")} value={query.search} onChange={(v) => set({ search: v })} />
            <select
              className="field"
              aria-label={t("direction")}
              value={query.direction}
              onChange={(e) => set({ direction: e.target.value })}
            >
              <option value="all">{t("all")}</option>
              <option value="send">{t("hSent")}</option>
              <option value="receive">{t("hReceived")}</option>
            </select>
            <select
              className="field"
              aria-label={t("status")}
              value={query.status}
              onChange={(e) => set({ status: e.target.value })}
            >
              <option value="all">{t("all")}</option>
              <option value="completed">{t("hCompleted")}</option>
              <option value="failed">{t("hFailed")}</option>
            </select>
          </div>
        )}
        {list === null ? (
          <p className="text-soft" role="status">
            {t("loading")}
          </p>
        ) : list.length === 0 ? (
          unfiltered(query) ? (
            <EmptyState icon={HistoryIcon} title={t("noHistory")} hint={t("noHistoryHint")} />
          ) : (
            <EmptyState icon={SearchX} title={t("noMatch")} hint={t("noMatchHint")} />
          )
        ) : (
          <ul className="divide-y divide-line">
            {list.map((e) => (
              <HistoryRow key={e.id} e={e} />
            ))}
          </ul>
        )}
      </Panel>
    </div>
  );
}
