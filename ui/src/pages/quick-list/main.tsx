import { render } from 'preact';
import '../../tokens.css';
import '../../window.css';
import './quick-list.css';
import { invoke } from '../../bridge';
import { guardContextMenu } from '../../context_menu';
import { createThemeController } from '../../theme';
import { QuickList } from './QuickList';

guardContextMenu();
const theme = createThemeController();
theme.init();
const root = document.getElementById('app');
if (root) render(<QuickList invoke={invoke} theme={theme} />, root);
