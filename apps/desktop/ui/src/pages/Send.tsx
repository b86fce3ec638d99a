import { MonitorSmartphone, X } from "lucide-react";
import { useState } from "react";
import { formatSize, toLocalInputValue } from "../format";
import { useApp } from "../shell/context";
import { EmptyState, FileIcon, Panel, SwitchRow } from "../ui/widgets";
import { AddDeviceButtons, DeviceAvatar, PickPanel, SharePanel, ShareStartPanel, useLinkText } from "../screens/parts";
import { liveSelection, localInputTime, sendButton } from "../screens/rules";

const HOUR = 3_600_000;

export function SendPage() {
  const { b, s, t, go, run } = useApp();
  const lang = s.settings.language;
  const line = useLinkText();
  const [selected, setSelected] = useState<string[]>([]);
  const [scheduling, setScheduling] = useState(false);
  const [when, setWhen] = useState("");
  const now = Date.now();
  const selection = liveSelection(selected, s.devices);
  const scheduleOn = s.caps.schedule && scheduling;
  const button = sendButton(s.staged.length, selection, scheduleOn, when, now);
  const total = s.staged.reduce((sum, x) => sum + x.size, 0);

  const toggle = (id: string) =>
    setSelected((sel) => (sel.includes(id) ? sel.filter((x) => x !== id) : [...sel, id]));
  const send = () =>
    run(
      b.sendStaged(selection, scheduleOn ? localInputTime(when) : null).then(() => {
        setSelected([]);
        setScheduling(false);
        go("transfers");
      }),
    );

  return (
    <div data-page="send" className="flex flex-col gap-4">
      <h1 className="text-2xl font-extrabold tracking-tight">{t("send")}</h1>
      <PickPanel compact />
      <SharePanel />
      <div className="grid gap-4 lg:grid-cols-2">
        <div className="flex min-w-0 flex-col gap-4">
          <Panel
            title={t("stagedTitle")}
            action={
              s.staged.length > 0 ? (
                <button type="button" className="btn-link text-sm" onClick={() => run(b.clearStaged())}>
                  {t("clearAll")}
                </button>
              ) : undefined
            }
          >
            {s.staged.length === 0 ? (
              <p className="text-soft">{t("stagedEmpty")}</p>
            ) : (
              <>
                <ul className="divide-y divide-line">
                  {s.staged.map((x) => (
                    <li key={x.id} className="flex items-center gap-3 py-2" data-staged={x.id}>
                      <FileIcon kind={x.folder ? "folder" : undefined} name={x.name} className="h-6 w-6 flex-none text-blue" />
                      <span className="min-w-0 flex-1">
                        <span className="block truncate font-semibold" title={x.name}>
                          {x.name}
                        </span>
                        <span className="nums block text-sm text-soft">
                          {formatSize(x.size, lang)}
                          {x.folder && `, ${t("items", { n: x.files })}`}
                        </span>
                      </span>
                      <button
                        type="button"
                        className="icon-btn"
                        aria-label={t("remove", { name: x.name })}
                        title={t("remove", { name: x.name })}
                        onClick={() => run(b.removeStaged(x.id))}
                      >
                        <X aria-hidden className="h-5 w-5" />
                      </button>
                    </li>
                  ))}
                </ul>
                <p className="nums mt-2 text-right font-bold" data-total>
                  {formatSize(total, lang)}
                </p>
              </>
            )}
          </Panel>
          <ShareStartPanel />
        </div>
        <Panel title={t("sendTo")} className="min-w-0">
          {s.devices.length === 0 ? (
            <EmptyState
              icon={MonitorSmartphone}
              title={t("noDevices")}
              hint={t("noDevicesHint")}
              action={<AddDeviceButtons />}
            />
          ) : (
            <div className="flex flex-col gap-3">
              <p className="text-sm text-soft">{t("chooseDevice")}</p>
              <div className="flex flex-col gap-2">
                {s.devices.map((d) => {
                  const on = selection.includes(d.id);
                  return (
                    <button
                      key={d.id}
                      type="button"
                      role="checkbox"
                      aria-checked={on}
                      data-device={d.name}
                      onClick={() => toggle(d.id)}
                      className={`flex items-center gap-3 rounded-2xl border-2 p-3 text-left ${
                        on ? "border-blue bg-blue/10" : "border-line"
                      }`}
                    >
                      <DeviceAvatar d={d} />
                      <span className="min-w-0 flex-1">
                        <span className="block truncate font-bold" title={d.name}>
                          {d.name}
                        </span>
                        <span className="block text-sm text-soft">
                          {d.online ? line(d) : t(on ? "willQueue" : "offline")}
                        </span>
                      </span>
                    </button>
                  );
                })}
              </div>
              {s.caps.schedule && (
                <>
                  <SwitchRow
                    label={t("schedTitle")}
                    hint={t("schedHint")}
                    on={scheduling}
                    set={(on) => {
                      if (on) setWhen(toLocalInputValue(Date.now() + HOUR));
                      setScheduling(on);
                    }}
                  />
                  {scheduling && (
                    <input
                      type="datetime-local"
                      className="field"
                      aria-label={t("schedWhen")}
                      min={toLocalInputValue(now)}
                      value={when}
                      onChange={(e) => setWhen(e.target.value)}
                    />
                  )}
                </>
              )}
              <button type="button" className="btn btn-main" disabled={button.disabled} onClick={send}>
                {t(button.key, { n: button.n })}
              </button>
            </div>
          )}
        </Panel>
      </div>
    </div>
  );
}
