// axe-core over the whole page, with every rule of the default set and one more: a control's
// accessible name must hold its visible text, which axe 4.13 still files under its experimental
// rules. Any violation, of whatever impact, fails.
import AxeBuilder from '@axe-core/playwright';
import type { Page } from '@playwright/test';
import { expect } from './fixtures';

export async function expectNoAxeViolations(page: Page, state: string): Promise<void> {
  // A dialog or menu still fading in shows its text at less than its final contrast: let every
  // animation that ends run to its end before the check.
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => undefined))));
  const result = await new AxeBuilder({ page })
    .options({ rules: { 'label-content-name-mismatch': { enabled: true } } })
    .analyze();
  const found = result.violations.map((v) =>
    `${state}: ${v.id} (${v.impact}) ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  expect(found).toEqual([]);
}
