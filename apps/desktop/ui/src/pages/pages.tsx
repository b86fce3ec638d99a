// The screens. Each page is a placeholder until its screen is built; the
// shell routes to all nine already.
import type { Page } from "../shell/routing";
import { pageLabel } from "../shell/routing";
import { useApp } from "../shell/context";
import { Panel } from "../ui/widgets";

function Placeholder({ page }: { page: Page }) {
  const { t } = useApp();
  return (
    <div data-page={page} className="flex flex-col gap-4">
      <h1 className="text-2xl font-extrabold tracking-tight">{t(pageLabel(page))}</h1>
      <Panel />
    </div>
  );
}

export function PageView({ page }: { page: Page }) {
  return <Placeholder key={page} page={page} />;
}
