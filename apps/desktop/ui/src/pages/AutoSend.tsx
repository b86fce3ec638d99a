import { Folder, Trash2 } from "lucide-react";
import { useState } from "react";
import { useApp } from "../shell/context";
import { Panel, SwitchRow } from "../ui/widgets";
import { autoRuleHint, chosenDevice } from "../screens/rules";

export function AutoSendPage() {
  const { b, s, t, go, run } = useApp();
  const [chosen, setChosen] = useState("");
  const device = chosenDevice(chosen, s.devices);
  return (
    <div data-page="auto" className="flex max-w-[48rem] flex-col gap-4">
      <h1 className="text-2xl font-extrabold tracking-tight">{t("autoTitle")}</h1>
      {s.caps.autoSend && (
        <Panel title={t("autoTitle")}>
          <p className="mb-2 text-sm text-soft">{t("autoHint")}</p>
          {s.autoSend.length > 0 && (
            <ul className="divide-y divide-line">
              {s.autoSend.map((r) => {
                const hint = autoRuleHint(r, s.devices);
                return (
                  <li key={r.id} className="flex items-center gap-3" data-rule={r.folder}>
                    <Folder aria-hidden className="h-5 w-5 flex-none text-blue" />
                    <div className="min-w-0 flex-1 break-all">
                      <SwitchRow
                        label={r.folder}
                        hint={<span className={r.error !== "" ? "text-bad" : ""}>{t(hint.key, { name: hint.name })}</span>}
                        on={r.on}
                        set={(on) => run(b.setAutoSend(r.id, on))}
                      />
                    </div>
                    <button
                      type="button"
                      className="icon-btn"
                      aria-label={t("autoRemove", { name: r.folder })}
                      title={t("autoRemove", { name: r.folder })}
                      onClick={() => run(b.removeAutoSend(r.id))}
                    >
                      <Trash2 aria-hidden className="h-5 w-5" />
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          <div className="mt-3 flex flex-wrap items-end gap-2">
            {device === undefined ? (
              <button type="button" className="btn btn-main" onClick={() => go("devices")}>
                {t("addDevice")}
              </button>
            ) : (
              <>
                <label className="flex min-w-0 flex-1 flex-col gap-1 text-sm font-semibold">
                  {t("autoDevice")}
                  <select className="field font-normal" value={device.id} onChange={(e) => setChosen(e.target.value)}>
                    {s.devices.map((d) => (
                      <option key={d.id} value={d.id}>
                        {d.name}
                      </option>
                    ))}
                  </select>
                </label>
                <button type="button" className="btn btn-main" onClick={() => run(b.addAutoSend(device.id))}>
                  {t("autoAdd")}
                </button>
              </>
            )}
          </div>
        </Panel>
      )}
    </div>
  );
}
