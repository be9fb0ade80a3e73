import { mount } from '../frame';

mount('tray-menu');
