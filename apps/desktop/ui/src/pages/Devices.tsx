import { MonitorSmartphone, Pencil, Radar, ShieldCheck, Trash2 } from "lucide-react";
import { useApp } from "../shell/context";
import type { DeviceView } from "../state/types";
import { EmptyState, MoreMenu, Panel, SwitchRow } from "../ui/widgets";
import { AddDeviceButtons, DeviceAvatar, DeviceRow, useLinkText } from "../screens/parts";

function DeviceCard({ d }: { d: DeviceView }) {
  const { b, t, run, ask, prompt } = useApp();
  const line = useLinkText();
  const lineColour = d.link === "relay" ? "text-gold" : d.online ? "text-good" : "text-soft";
  const rename = async () => {
    const name = await prompt({ title: t("rename"), label: t("newName"), value: d.name });
    if (name !== null) run(b.renameDevice(d.id, name));
  };
  const revoke = async () => {
    const yes = await ask({ title: t("revokeAsk", { name: d.name }), body: t("revokeBody"), yes: t("revoke"), bad: true });
    if (yes) run(b.revokeDevice(d.id));
  };
  return (
    <li className="flex flex-col gap-2 rounded-2xl border border-line p-4" data-device={d.name}>
      <div className="flex items-start gap-3">
        <DeviceAvatar d={d} />
        <div className="min-w-0 flex-1">
          <p className="truncate font-bold" title={d.name}>
            {d.name}
          </p>
          <p className="truncate text-sm text-soft">{d.os}</p>
          <p className={`truncate text-sm font-semibold ${lineColour}`}>{line(d)}</p>
        </div>
        <MoreMenu
          label={t("more")}
          items={[
            { text: t("rename"), icon: Pencil, action: () => void rename() },
            { text: t("revoke"), icon: Trash2, action: () => void revoke(), bad: true },
          ]}
        />
      </div>
      <p className="flex items-center gap-1.5 text-sm font-semibold text-good">
        <ShieldCheck aria-hidden className="h-4 w-4" />
        {t(d.verified === "qr" ? "verifiedQr" : "verifiedCode")}
      </p>
      <SwitchRow
        label={t("autoReceiveDevice")}
        on={d.autoReceive === true}
        set={(on) => run(b.setDeviceAutoReceive(d.id, on))}
      />
    </li>
  );
}

export function DevicesPage() {
  const { s, t, pair } = useApp();
  return (
    <div data-page="devices" className="flex flex-col gap-4">
      <h1 className="text-2xl font-extrabold tracking-tight">{t("devices")}</h1>
      <Panel
        title={t("yourDevices")}
        action={
          s.devices.length > 0 ? (
            <>
              <button type="button" className="btn btn-quiet min-h-9 px-3 text-sm" onClick={() => pair("enter")}>
                {t("enterCode")}
              </button>
              <button type="button" className="btn btn-main min-h-9 px-3 text-sm" onClick={() => pair("show")}>
                {t("addDevice")}
              </button>
            </>
          ) : undefined
        }
      >
        {s.devices.length > 0 ? (
          <ul className="grid gap-3 md:grid-cols-2">
            {s.devices.map((d) => (
              <DeviceCard key={d.id} d={d} />
            ))}
          </ul>
        ) : (
          <EmptyState
            icon={MonitorSmartphone}
            title={t("noDevices")}
            hint={t("noDevicesHint")}
            action={<AddDeviceButtons />}
          />
        )}
      </Panel>
      {s.caps.lan && (
        <Panel title={t("nearby")}>
          {s.nearby.length > 0 ? (
            <ul>
              {s.nearby.map((d) => (
                <DeviceRow key={d.id} d={d} />
              ))}
            </ul>
          ) : (
            <EmptyState icon={Radar} title={t("noNearby")} hint={t("noNearbyHint")} />
          )}
        </Panel>
      )}
    </div>
  );
}
