import { mount } from '../frame';

mount('main');
