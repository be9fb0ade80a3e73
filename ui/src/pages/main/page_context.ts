// What every part of the main page reaches without threading it through props.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { TextService } from '../../texts';

export const TextsContext = createContext<TextService | null>(null);

export function useTexts(): TextService {
  const texts = useContext(TextsContext);
  if (!texts) throw new Error('the main page renders inside its text service');
  return texts;
}
