import { render } from 'preact';
import '../../tokens.css';
import '../../window.css';
import './seq_bar.css';
import { invoke, listen } from '../../bridge';
import { guardContextMenu } from '../../context_menu';
import { pageTexts } from '../../texts';
import { createThemeController } from '../../theme';
import { SeqBarPage } from './seq_bar';

guardContextMenu();
const theme = createThemeController();
theme.init();
const texts = pageTexts();
const root = document.getElementById('app');
if (root) {
  render(
    <SeqBarPage
      invoke={invoke}
      texts={texts}
      listen={listen}
      onSettings={(settings) => theme.setPref(settings.theme ?? 'system')}
    />,
    root,
  );
}
