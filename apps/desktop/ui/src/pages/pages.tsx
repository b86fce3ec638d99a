// The screens, routed by the shell. Pages not built yet show their heading
// over an empty panel.
import type { Page } from "../shell/routing";
import { pageLabel } from "../shell/routing";
import { useApp } from "../shell/context";
import { Panel } from "../ui/widgets";
import { DevicesPage } from "./Devices";
import { HistoryPage } from "./History";
import { HomePage } from "./Home";
import { ReceivePage } from "./Receive";
import { SendPage } from "./Send";
import { SettingsPage } from "./Settings";
import { TransfersPage } from "./Transfers";

function Placeholder({ page }: { page: Page }) {
  const { t } = useApp();
  return (
    <div data-page={page} className="flex flex-col gap-4">
      <h1 className="text-2xl font-extrabold tracking-tight">{t(pageLabel(page))}</h1>
      <Panel />
    </div>
  );
}

const built: Partial<Record<Page, () => React.JSX.Element>> = {
  home: HomePage,
  send: SendPage,
  transfers: TransfersPage,
  devices: DevicesPage,
  settings: SettingsPage,
  receive: ReceivePage,
  history: HistoryPage,
};

export function PageView({ page }: { page: Page }) {
  const Screen = built[page];
  return Screen ? <Screen key={page} /> : <Placeholder key={page} page={page} />;
}
