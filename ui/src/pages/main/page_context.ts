// What every part of the main page reaches without threading it through props:
// its text service and the call into the core.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Invoke } from '../../bridge';
import type { TextService } from '../../texts';

export interface PageServices {
  texts: TextService;
  invoke: Invoke;
}

export const PageContext = createContext<PageServices | null>(null);

function services(): PageServices {
  const found = useContext(PageContext);
  if (!found) throw new Error('the main page renders inside its page services');
  return found;
}

export function useTexts(): TextService {
  return services().texts;
}

export function useInvoke(): Invoke {
  return services().invoke;
}
