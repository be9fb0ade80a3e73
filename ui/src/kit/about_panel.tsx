// The About panel: name and version with the update check, the maker's links,
// the log folder and a hint. A link whose address this build does not carry
// is shown without action, with a note that says so.
import './kit.css';

export interface AboutAddresses {
  terms: string;
  privacy: string;
  supportEmail: string;
}

export interface AboutTexts {
  appLabel: string;
  versionLabel: string;
  check: string;
  checking: string;
  terms: string;
  privacy: string;
  contact: string;
  report: string;
  openLogs?: string;
  openLogsButton?: string;
  hint?: string;
}

export interface AboutPanelProps {
  texts: AboutTexts;
  lang: string;
  appName: string;
  version: string | null;
  checking: boolean;
  addresses: AboutAddresses;
  reportSubject: string;
  onCheck: () => void;
  onOpen: (address: string) => void;
  onOpenLogs?: () => void;
}

const UNAVAILABLE: Record<string, string> = {
  en: 'Not available in this build',
  zh: '此版本未提供',
  de: 'In diesem Build nicht verfügbar',
  ja: 'このビルドでは利用できません',
  es: 'No disponible en esta versión',
};

export function aboutLinks(addresses: AboutAddresses, reportSubject: string): string[] {
  const mail = addresses.supportEmail;
  return [
    addresses.terms,
    addresses.privacy,
    mail && `mailto:${mail}`,
    mail && `mailto:${mail}?subject=${encodeURIComponent(reportSubject)}`,
  ];
}

export function AboutPanel(props: AboutPanelProps) {
  const { texts } = props;
  const links = aboutLinks(props.addresses, props.reportSubject);
  const labels = [texts.terms, texts.privacy, texts.contact, texts.report];
  const unavailable = UNAVAILABLE[props.lang] ?? UNAVAILABLE.en;
  return (
    <div class="kit-panel kit-about">
      <div class="kit-about-head">
        <span class="kit-about-label">{texts.appLabel}</span>
        <span class="kit-about-name">{props.appName}</span>
      </div>
      <div class="kit-row-main kit-about-version">
        <span class="kit-row-label">{texts.versionLabel}</span>
        <span class="kit-about-number">{`v${props.version ?? '…'}`}</span>
        <button type="button" class="kit-btn" disabled={props.checking} onClick={props.onCheck}>
          {props.checking ? texts.checking : texts.check}
        </button>
      </div>
      {labels.map((label, i) =>
        links[i] ? (
          <button
            key={label}
            type="button"
            class="kit-about-link"
            onClick={() => props.onOpen(links[i])}
          >
            <span>{label}</span>
            <span class="kit-about-arrow" aria-hidden="true">
              ↗
            </span>
          </button>
        ) : (
          <div key={label} class="kit-about-link is-unavailable" aria-disabled="true">
            <span>{label}</span>
            <span class="kit-about-note">{unavailable}</span>
          </div>
        ),
      )}
      {texts.openLogs && props.onOpenLogs && (
        <div class="kit-row-main">
          <span class="kit-row-label">{texts.openLogs}</span>
          <button type="button" class="kit-btn" onClick={props.onOpenLogs}>
            {texts.openLogsButton ?? texts.openLogs}
          </button>
        </div>
      )}
      {texts.hint && <p class="kit-about-hint">{texts.hint}</p>}
    </div>
  );
}
