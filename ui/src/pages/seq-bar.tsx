import { mount } from '../frame';

mount('seq-bar');
