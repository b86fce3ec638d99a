import { Copy, FolderOpen, Inbox, Pencil, SearchX, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import { formatDate, formatSize, type FileCategory } from "../format";
import { useApp } from "../shell/context";
import { EmptyState, FileIcon, MoreMenu, Panel, SearchField, type MenuItem } from "../ui/widgets";
import { ReceiveStatusPanel, SharePanel, ShareReceivePanel } from "../screens/parts";
import {
  KINDS,
  SORTS,
  fileActions,
  readReceived,
  receivedRows,
  useLatest,
  type ReceivedFile,
  type Sort,
} from "../screens/lists";

const sortKey: Record<Sort, string> = { new: "sNew", old: "sOld", big: "sBig", small: "sSmall", name: "sName" };

// A keystroke in the search keeps the loaded file objects, so rows still
// shown are not drawn again.
const FileRow = memo(function FileRow({ f }: { f: ReceivedFile }) {
  const { b, s, t, run, ask, prompt } = useApp();
  const lang = s.settings.language;
  const rename = async () => {
    const name = await prompt({ title: t("rename"), label: t("newName"), value: f.name });
    if (name !== null) run(b.renameFile(f.id, name));
  };
  const remove = async () => {
    if (await ask({ title: t("deleteAsk", { name: f.name }), body: t("deleteBody"), yes: t("delete"), bad: true }))
      run(b.deleteFile(f.id));
  };
  const items: Record<string, MenuItem> = {
    showInFolder: { text: t("showInFolder"), icon: FolderOpen, action: () => run(b.showInFolder(f.id)) },
    copyPath: { text: t("copyPath"), icon: Copy, action: () => run(b.copyPath(f.id)) },
    rename: { text: t("rename"), icon: Pencil, action: () => void rename() },
    delete: { text: t("delete"), icon: Trash2, action: () => void remove(), bad: true },
  };
  return (
    <li className="flex items-center gap-3 py-2.5" data-file={f.name}>
      <span className="grid h-10 w-10 flex-none place-items-center rounded-xl bg-violet/15 text-violet">
        <FileIcon name={f.name} />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate font-semibold" title={f.path}>
          {f.name}
        </span>
        <span className="nums flex flex-wrap gap-x-3 text-sm text-soft">
          <span>{formatSize(f.size, lang)}</span>
          <span className="truncate">{t("from", { name: f.peerName })}</span>
          <span>{f.exists ? formatDate(f.receivedAt, lang) : t("gone")}</span>
        </span>
      </span>
      {f.exists && (
        <button type="button" className="btn btn-quiet min-h-9 px-3 text-sm" onClick={() => run(b.openFile(f.id))}>
          {t(s.caps.openFiles ? "open" : "saveFiles")}
        </button>
      )}
      <MoreMenu label={t("more")} items={fileActions(f, s.caps.openFiles).map((k) => items[k])} />
    </li>
  );
});

export function ReceivePage() {
  const { b, s, t, run } = useApp();
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<FileCategory | "all">("all");
  const [sort, setSort] = useState<Sort>("new");
  const files = useLatest(b.received, readReceived, String(s.historyRev), (e) => run(Promise.reject(e)));
  const { rows, matched } = files ? receivedRows(files, search, kind, sort) : { rows: [], matched: 0 };

  return (
    <div data-page="receive" className="grid gap-4 xl:grid-cols-[minmax(0,1fr)_21rem]">
      <h1 className="text-2xl font-extrabold tracking-tight xl:col-span-2">{t("receive")}</h1>
      {s.share && (
        <div className="xl:col-span-2">
          <SharePanel />
        </div>
      )}
      <Panel title={t("receivedFiles")} className="min-w-0">
        {files === null ? (
          <p className="text-soft" role="status">
            {t("loading")}
          </p>
        ) : (
          <>
            {files.length > 0 && (
              <div className="mb-3 grid gap-2 sm:grid-cols-[minmax(0,1fr)_auto_auto]">
                <SearchField label={t("searchFiles")} value={search} onChange={setSearch} />
                <select
                  className="field"
                  aria-label={t("type")}
                  value={kind}
                  onChange={(e) => setKind(e.target.value as FileCategory | "all")}
                >
                  <option value="all">{t("all")}</option>
                  {KINDS.map((k) => (
                    <option key={k} value={k}>
                      {t(`t_${k}`)}
                    </option>
                  ))}
                </select>
                <select
                  className="field"
                  aria-label={t("sort")}
                  value={sort}
                  onChange={(e) => setSort(e.target.value as Sort)}
                >
                  {SORTS.map((k) => (
                    <option key={k} value={k}>
                      {t(sortKey[k])}
                    </option>
                  ))}
                </select>
              </div>
            )}
            {files.length === 0 ? (
              <EmptyState icon={Inbox} title={t("noReceived")} hint={t("noReceivedHint")} />
            ) : matched === 0 ? (
              <EmptyState icon={SearchX} title={t("noMatch")} hint={t("noMatchHint")} />
            ) : (
              <ul className="divide-y divide-line">
                {rows.map((f) => (
                  <FileRow key={f.id} f={f} />
                ))}
              </ul>
            )}
          </>
        )}
      </Panel>
      <div className="flex min-w-0 flex-col gap-4">
        <ShareReceivePanel />
        <ReceiveStatusPanel />
      </div>
    </div>
  );
}
