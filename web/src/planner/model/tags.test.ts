import { expect, test } from 'vitest';
import type { TagKey } from './document';
import { toggleTag } from './rules';

test.each([
  [['1', 'A'], '2', ['A', '2']],
  [['A', '2'], '2', ['A']],
  [['1', 'B'], 'B', ['1']],
  [['1', 'B'], 'C', ['1', 'C']],
  [[], '3', ['3']],
] as [TagKey[], TagKey, TagKey[]][])('%j with %s chosen gives %j', (tags, key, want) => {
  expect(toggleTag(tags, key)).toEqual(want);
});
