import { render } from 'preact';
import '../../tokens.css';
import '../../window.css';
import './quick_list.css';
import { invoke } from '../../bridge';
import { guardContextMenu } from '../../context_menu';
import { createThemeController } from '../../theme';
import { QuickList } from './quick_list';

guardContextMenu();
const theme = createThemeController();
theme.init();
const root = document.getElementById('app');
if (root) render(<QuickList invoke={invoke} theme={theme} />, root);
