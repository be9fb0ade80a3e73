// One line of text for a failed command. A `UserError` ({code, detail,
// params}) shows its code's dictionary text when English has one, else its
// detail; a coded text of the sync commands shows its code's text with the
// detail in it; every other failure shows as it came.
import type { Params, TextService } from './texts';
import syncCodes from './sync_codes.json';

// Every code the sync commands answer; a test ties the list to the core.
export const SYNC_CODES: readonly string[] = syncCodes;

// A coded sync text, "sync_auth_failed" or a code, ": " and its detail
// ("sync_server_error: HTTP 500"); null for any other text.
export function syncFailure(text: string): { code: string; detail: string } | null {
  const colon = text.indexOf(': ');
  const code = colon < 0 ? text : text.slice(0, colon);
  if (!SYNC_CODES.includes(code)) return null;
  return { code, detail: colon < 0 ? '' : text.slice(colon + 2) };
}

function syncText(text: string, texts: TextService): string {
  const coded = syncFailure(text);
  const key = coded && `err.sync.${coded.code.slice('sync_'.length)}`;
  return key && texts.english.has(key) ? texts.t(key, { detail: coded.detail }) : text;
}

function paramsOf(pairs: unknown): Params {
  const params: Params = {};
  if (!Array.isArray(pairs)) return params;
  for (const pair of pairs) {
    if (Array.isArray(pair) && pair.length >= 2 && typeof pair[0] === 'string') {
      params[pair[0]] = typeof pair[1] === 'number' ? pair[1] : String(pair[1]);
    }
  }
  return params;
}

export function errorText(failure: unknown, texts: TextService): string {
  if (failure !== null && typeof failure === 'object' && 'code' in failure) {
    const { code, detail, params } = failure as {
      code: unknown;
      detail?: unknown;
      params?: unknown;
    };
    const key = `err.${String(code)}`;
    if (texts.english.has(key)) return texts.t(key, paramsOf(params));
    if (typeof detail === 'string' && detail !== '') return detail;
    // A code the pages do not know, without a detail: the code still says more than nothing.
    return String(code);
  }
  if (typeof failure === 'string') return syncText(failure, texts);
  if (failure instanceof Error) return failure.message;
  if (failure !== null && typeof failure === 'object') {
    try {
      return JSON.stringify(failure);
    } catch {
      return String(failure);
    }
  }
  return String(failure);
}
