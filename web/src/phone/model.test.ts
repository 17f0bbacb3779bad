import { describe, expect, test } from 'vitest';
import type { LocalOp, Snapshot } from './model';
import { TEXT, cutTitle, pairCode, readSnapshot, retryDelay, screen, settle } from './model';

const code = `${'a'.repeat(32)}_${'B'.repeat(43)}_${'c-'.repeat(11)}`;

test.each([
  [`#pair=${code}`, code],
  ['#pair=', null],
  ['', null],
  [`#pair=${code}&x=1`, null],
  ['#pair=<script>', null],
  [`#other=${code}`, null],
])('pairing code in %j', (hash, expected) => {
  expect(pairCode(hash)).toBe(expected);
});

test('titles are trimmed and cut to 2,000 UTF-16 code units', () => {
  expect(cutTitle('  milk  ')).toBe('milk');
  expect(cutTitle(`${'x'.repeat(1999)}😀`)).toHaveLength(2000);
});

test('a snapshot of the wrong shape keeps what it can', () => {
  expect(readSnapshot(null)).toBeNull();
  expect(readSnapshot({ tasks: [{ id: 't', title: 'A', group: 'major', date: 'd', completed: 1 }, { title: 'no id' }], waiting: 'x' })).toEqual({
    tasks: [{ id: 't', title: 'A', group: 'major', date: 'd', completed: false }],
    waiting: [],
    inbox: [],
  });
});

describe('settle', () => {
  const op = (opId: string, sentVersion?: number): LocalOp => ({ op: { opId, type: 'task.complete', itemId: 'x', completed: true }, sentVersion });
  test.each([
    ['never sent: kept', op('a'), 9, [], true],
    ['sent at a later version than the snapshot: kept', op('a', 5), 4, [], true],
    ['still pending at the relay: kept', op('a', 5), 6, ['a'], true],
    ['taken in by the desktop: dropped', op('a', 5), 5, ['b'], false],
  ])('%s', (_name, o, version, pending, kept) => {
    expect(settle([o], version, pending)).toEqual(kept ? [o] : []);
  });
});

describe('screen', () => {
  const snapshot: Snapshot = {
    tasks: [
      { id: 'm', title: 'Minor', group: 'minor', date: 'd', completed: false },
      { id: 'f', title: 'First', group: 'first30', date: 'd', completed: false },
      { id: 'j', title: 'Major', group: 'major', date: 'd', completed: true },
    ],
    waiting: [{ id: 'w', title: 'Ann · contract', completed: false }],
    inbox: [{ id: 'i', title: 'Call', createdAt: 'x' }],
  };

  test('own operations show over the snapshot until the desktop has them', () => {
    const ops: LocalOp[] = [
      { op: { opId: '1', type: 'waiting.complete', itemId: 'w', completed: true } },
      { op: { opId: '2', type: 'inbox.capture', itemId: 'phone-2', title: 'Milk', at: 't' }, sentVersion: 3 },
      { op: { opId: '3', type: 'inbox.capture', itemId: 'i', title: 'Call', at: 't' } },
    ];
    const view = screen(snapshot, ops, 'live', 0);
    expect(view.today.map((r) => r.id)).toEqual(['f', 'j', 'm']);
    expect(view.waiting).toEqual([{ id: 'w', title: 'Ann · contract', completed: true, pending: true }]);
    expect(view.inbox.map((r) => [r.id, r.pending])).toEqual([['i', false], ['phone-2', true]]);
    expect(view.status).toBe(TEXT.pending);
  });

  test.each([
    ['live, nothing pending', 'live', 0, '', true],
    ['the relay still holds one', 'live', 1, TEXT.pending, true],
    ['offline', 'offline', 0, TEXT.offline, true],
    ['revoked', 'revoked', 0, TEXT.revoked, false],
    ['closed', 'closed', 0, TEXT.closed, false],
    ['a refused code', 'badCode', 0, TEXT.badCode, false],
    ['never paired', 'unpaired', 0, TEXT.unpaired, false],
  ] as const)('%s', (_name, standing, relayPending, status, canEdit) => {
    expect(screen(snapshot, [], standing, relayPending)).toMatchObject({ status, canEdit });
  });
});

test('retries double from 1 s up to 30 s', () => {
  expect([0, 1, 2, 3, 4, 5, 6, 40].map(retryDelay)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
});
