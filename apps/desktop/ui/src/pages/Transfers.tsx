import { ArrowLeftRight } from "lucide-react";
import { useApp } from "../shell/context";
import { EmptyState, Panel } from "../ui/widgets";
import { TransferRow } from "../screens/parts";
import { isActive } from "../screens/rules";

export function TransfersPage() {
  const { s, t, go } = useApp();
  const now = Date.now();
  const running = s.transfers.filter(isActive);
  const finished = s.transfers.filter((x) => !isActive(x));
  return (
    <div data-page="transfers" className="flex max-w-[48rem] flex-col gap-4">
      <h1 className="text-2xl font-extrabold tracking-tight">{t("transfers")}</h1>
      {s.transfers.length === 0 && (
        <Panel title={t("transfers")}>
          <EmptyState
            icon={ArrowLeftRight}
            title={t("noActivity")}
            hint={t("noActivityHint")}
            action={
              <button type="button" className="btn btn-main" onClick={() => go("send")}>
                {t("send")}
              </button>
            }
          />
        </Panel>
      )}
      {running.length > 0 && (
        <Panel title={t("running")}>
          <ul className="divide-y divide-line">
            {running.map((x) => (
              <TransferRow key={x.id} x={x} now={now} />
            ))}
          </ul>
        </Panel>
      )}
      {finished.length > 0 && (
        <Panel
          title={t("finished")}
          action={
            <button type="button" className="btn-link text-sm" onClick={() => go("history")}>
              {t("history")}
            </button>
          }
        >
          <ul className="divide-y divide-line">
            {finished.map((x) => (
              <TransferRow key={x.id} x={x} now={now} />
            ))}
          </ul>
        </Panel>
      )}
    </div>
  );
}
