import { render } from 'preact';
import '../../tokens.css';
import '../../window.css';
import './main.css';
import { invoke, listen } from '../../bridge';
import { pageTexts } from '../../texts';
import { createThemeController } from '../../theme';
import { MainPage } from './main_page';

const texts = pageTexts();
const theme = createThemeController();
theme.init();

const root = document.getElementById('app');
if (root) render(<MainPage texts={texts} theme={theme} invoke={invoke} listen={listen} />, root);
