// The planner as the Tandem script sees it: window.korvel, read at call time, since the planner's
// script runs after this one and publishes it only once its start-up has wired the page.
import type { KorvelPage } from '../planner/shell/api';

export function korvel(): KorvelPage {
  const page = window.korvel;
  if (!page) throw new Error('The planner has not started');
  return page;
}
