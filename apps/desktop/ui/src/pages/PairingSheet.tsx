// The pairing sheet's frame: its tabs and its closing. The steps of a
// pairing attempt are drawn here once the devices screen is built.
import { QrCode, X } from "lucide-react";
import { loadQrReader } from "../qr";
import { useApp, type PairTab } from "../shell/context";
import { Sheet } from "../ui/widgets";

export function PairingSheet({
  tab,
  setTab,
  onClose,
}: {
  tab: PairTab;
  setTab: (tab: PairTab) => void;
  onClose: () => void;
}) {
  const { t } = useApp();
  return (
    <Sheet label={t("pairTitle")} onClose={onClose}>
      <div className="flex items-center justify-between gap-3">
        <h2 className="text-xl font-bold">{t("pairTitle")}</h2>
        <button type="button" className="icon-btn" aria-label={t("close")} title={t("close")} onClick={onClose}>
          <X aria-hidden className="h-5 w-5" />
        </button>
      </div>
      <div role="tablist" className="mt-4 grid grid-cols-2 gap-1 rounded-xl bg-sunk p-1">
        {(["show", "enter"] as const).map((k) => (
          <button
            key={k}
            type="button"
            role="tab"
            aria-selected={tab === k}
            onClick={() => setTab(k)}
            className={`min-h-10 rounded-[10px] font-semibold ${tab === k ? "bg-page shadow-lift" : "text-soft"}`}
          >
            {t(k === "show" ? "pairShow" : "pairEnter")}
          </button>
        ))}
      </div>
      {tab === "enter" && (
        <div className="mt-4">
          <button type="button" className="btn btn-quiet w-full" onClick={() => void loadQrReader()}>
            <QrCode aria-hidden className="h-5 w-5" />
            {t("pairScan")}
          </button>
        </div>
      )}
    </Sheet>
  );
}
