// The approval sheet's frame: shown while an incoming transfer waits; Escape
// declines it. Its contents are drawn here once the transfers screen is built.
import type { ApprovalView } from "../state/types";
import { useApp } from "../shell/context";
import { Sheet } from "../ui/widgets";

export function ApprovalSheet({ approval }: { approval: ApprovalView }) {
  const { b, t, run } = useApp();
  const decline = () => run(b.decline(approval.transferId));
  const title = t("approveTitle", { peer: approval.peerName });
  return (
    <Sheet label={title} onClose={decline}>
      <h2 className="text-xl font-bold">{title}</h2>
      <div className="mt-6 grid grid-cols-2 gap-2">
        <button type="button" className="btn btn-quiet" onClick={decline}>
          {t("decline")}
        </button>
        <button
          type="button"
          className="btn btn-main"
          onClick={() => run(b.approve(approval.transferId))}
        >
          {t("approve")}
        </button>
      </div>
    </Sheet>
  );
}
