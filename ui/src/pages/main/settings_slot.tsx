// The settings view's place inside the main page: what the page hands it, the
// view, the update dialog over the page, and the services started with it.
export { type Settings, type SettingsViewProps } from './settings/context';
export { createSettingsServices, type SettingsServices } from './settings/services';
export { SettingsView } from './settings/settings_view';
export { UpdateLayer } from './settings/update_layer';
