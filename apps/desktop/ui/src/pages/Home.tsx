import { Activity, MonitorSmartphone } from "lucide-react";
import { useApp } from "../shell/context";
import { EmptyState, Panel } from "../ui/widgets";
import { AddDeviceButtons, DeviceRow, PickPanel, ReceiveStatusPanel, SharePanel, TransferRow } from "../screens/parts";

export function HomePage() {
  const { s, t, go } = useApp();
  const now = Date.now();
  const seeAll = (page: "transfers" | "devices") => (
    <button type="button" className="btn-link text-sm" onClick={() => go(page)}>
      {t("seeAll")}
    </button>
  );
  return (
    <div data-page="home" className="grid gap-4 xl:grid-cols-[minmax(0,1fr)_21rem]">
      <h1 className="sr-only">{t("home")}</h1>
      <div className="flex min-w-0 flex-col gap-4">
        <PickPanel />
        <SharePanel />
        <Panel title={t("activity")} action={s.transfers.length > 0 ? seeAll("transfers") : undefined}>
          {s.transfers.length > 0 ? (
            <ul className="divide-y divide-line">
              {s.transfers.slice(0, 4).map((x) => (
                <TransferRow key={x.id} x={x} now={now} />
              ))}
            </ul>
          ) : (
            <EmptyState icon={Activity} title={t("noActivity")} hint={t("noActivityHint")} />
          )}
        </Panel>
      </div>
      <div className="flex min-w-0 flex-col gap-4">
        <Panel title={t("yourDevices")} action={s.devices.length > 0 ? seeAll("devices") : undefined}>
          {s.devices.length > 0 ? (
            <ul>
              {s.devices.slice(0, 5).map((d) => (
                <DeviceRow key={d.id} d={d} />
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
          {s.caps.lan && s.nearby.length > 0 && (
            <>
              <h3 className="mt-3 text-sm font-bold text-soft">{t("nearby")}</h3>
              <ul>
                {s.nearby.slice(0, 5).map((d) => (
                  <DeviceRow key={d.id} d={d} />
                ))}
              </ul>
            </>
          )}
        </Panel>
        <ReceiveStatusPanel />
      </div>
    </div>
  );
}
