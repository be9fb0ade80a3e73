import { render } from 'preact';
import '../../tokens/standard.css';
import './tray_page.css';
import { invoke, listen } from '../../bridge';
import { createThemeController } from '../../theme';
import { TrayPage } from './tray_page';

// No preference of its own: the menu follows the system appearance.
createThemeController().init();
const root = document.getElementById('app');
if (root) render(<TrayPage invoke={invoke} listen={listen} />, root);
