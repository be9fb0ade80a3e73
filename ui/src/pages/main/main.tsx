import { render } from 'preact';
import '../../tokens.css';
import { Frame } from '../../frame';
import { createThemeController } from '../../theme';
import { pageTexts } from '../../texts';
import { MainPage } from './main_page';
import './main.css';

const texts = pageTexts();
const theme = createThemeController();
theme.init();

const root = document.getElementById('app');
if (root) {
  render(
    <Frame name="main">
      <MainPage texts={texts} theme={theme} />
    </Frame>,
    root,
  );
}
