import { ExternalLink } from "lucide-react";
import { useApp } from "../shell/context";
import { BrandMark } from "../ui/BrandMark";
import { Panel } from "../ui/widgets";
import { WEB_ADDRESS, groupEight, helpOrder, privacyPolicy } from "../screens/about";

export function AboutPage() {
  const { s, t } = useApp();
  return (
    <div data-page="about" className="flex max-w-[48rem] flex-col gap-4">
      <Panel>
        <div className="flex flex-col gap-5 sm:flex-row sm:items-start">
          <BrandMark size={76} />
          <div className="flex min-w-0 flex-col gap-1.5">
            <h1 className="text-3xl font-extrabold tracking-tight">KOVALIN</h1>
            <p className="font-semibold text-gold">{t("tagline")}</p>
            <p className="text-soft">{t("aboutBody")}</p>
            <p>{t("version", { v: s.self.version })}</p>
            <p>{t("developer")}</p>
            <p className="flex items-center gap-1.5">
              <ExternalLink aria-hidden className="h-4 w-4" />
              {WEB_ADDRESS}
            </p>
            <p className="text-sm text-soft">
              {t("deviceId")}: <span className="nums break-all select-all" data-device-id>{groupEight(s.self.id)}</span>
            </p>
          </div>
        </div>
      </Panel>
      <Panel title={t("help")}>
        <div className="divide-y divide-line" data-help>
          {helpOrder(s.caps.share).map((n) => (
            <details key={n} className="py-2.5">
              <summary className="cursor-pointer font-semibold">{t(`h${n}q`)}</summary>
              <p className="mt-1.5 text-soft">{t(`h${n}a`)}</p>
            </details>
          ))}
        </div>
      </Panel>
      <Panel>
        <details>
          <summary className="cursor-pointer text-lg font-bold">{t("privacy")}</summary>
          <div className="mt-3 flex flex-col gap-3">
            {privacyPolicy(s.settings.language).map((sec) => (
              <section key={sec.heading}>
                <h3 className="font-bold">{sec.heading}</h3>
                <p className="max-w-[70ch] text-soft">{sec.body}</p>
              </section>
            ))}
          </div>
        </details>
      </Panel>
    </div>
  );
}
