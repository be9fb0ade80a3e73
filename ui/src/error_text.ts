// One line of text for a failed command. A `UserError` ({code, detail,
// params}) shows its code's dictionary text when English has one, else its
// detail; every other failure shows as it came.
import type { Params, TextService } from './texts';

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
