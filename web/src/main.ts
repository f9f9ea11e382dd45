// The entry stays small so that it runs at once: it sends the first data
// request, then loads the page itself, whose chunk the page shell already
// preloads.
import { requestSettingsEarly } from './lib/earlySettings';

requestSettingsEarly();
void import('./app');
