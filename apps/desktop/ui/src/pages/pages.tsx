// The screens, routed by the shell. Each page keeps its local choices only
// while it is shown.
import type { JSX } from "react";
import type { Page } from "../shell/routing";
import { AboutPage } from "./About";
import { AutoSendPage } from "./AutoSend";
import { DevicesPage } from "./Devices";
import { HistoryPage } from "./History";
import { HomePage } from "./Home";
import { ReceivePage } from "./Receive";
import { SendPage } from "./Send";
import { SettingsPage } from "./Settings";
import { TransfersPage } from "./Transfers";

const screens: Record<Page, () => JSX.Element> = {
  home: HomePage,
  send: SendPage,
  receive: ReceivePage,
  devices: DevicesPage,
  transfers: TransfersPage,
  history: HistoryPage,
  auto: AutoSendPage,
  settings: SettingsPage,
  about: AboutPage,
};

export function PageView({ page }: { page: Page }) {
  const Screen = screens[page];
  return <Screen key={page} />;
}
