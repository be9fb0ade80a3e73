import { render } from 'preact';
import '../../tokens/standard.css';
import './tray_page.css';
import { invoke, listen } from '../../bridge';
import { createThemeController } from '../../theme';
import { TrayPage } from './tray_page';

const theme = createThemeController();
theme.init();
const root = document.getElementById('app');
if (root) render(<TrayPage invoke={invoke} listen={listen} theme={theme} />, root);
