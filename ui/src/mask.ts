// Masking of personal data in previews, for display only. Four passes in a
// fixed order, each on the result of the one before: an 18-character identity
// number is masked before the card pass could take it for a card number.
const EMAIL = /([A-Za-z0-9._%+-]+)(@[A-Za-z0-9.-]+\.[A-Za-z]{2,})/g;
const IDENTITY = /(?<!\d)\d{17}[\dXx](?!\d)/g;
const CARD = /(?<!\d)\d{13,19}(?!\d)/g;
const MOBILE = /(?<!\d)1[3-9]\d{9}(?!\d)/g;

function keepEnds(run: string, head: number, tail: number): string {
  return run.slice(0, head) + '*'.repeat(run.length - head - tail) + run.slice(run.length - tail);
}

export function maskSensitive(text: string): string {
  if (!text) return text;
  return text
    .replace(
      EMAIL,
      (_, local: string, domain: string) =>
        local.slice(0, 2) + '*'.repeat(Math.max(3, local.length - 2)) + domain,
    )
    .replace(IDENTITY, (run) => keepEnds(run, 3, 2))
    .replace(CARD, (run) => keepEnds(run, 4, 4))
    .replace(MOBILE, (run) => keepEnds(run, 3, 4));
}

// Masking is on unless the setting says exactly "false"; missing counts as on.
export function maskingOn(setting: string | null | undefined): boolean {
  return setting !== 'false';
}
