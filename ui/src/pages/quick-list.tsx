import { mount } from '../frame';

mount('quick-list');
