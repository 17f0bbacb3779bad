// A large, realistic workspace for the benchmarks: 2,000 tasks spread over the planner, the
// Inbox, Waiting and 40 project pages, 5,000 more completed over the past year, each page with
// sub-pages of rich notes, about 6 MB of JSON in all. Deterministic, so runs compare.
import { addDays, today, weekOf } from '../../web/src/planner/model/dates';
import { defaults, PALETTE, type Category, type Page, type Place, type Task, type Workspace } from '../../web/src/planner/model/document';

function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ('plan review draft call send order fix garden invoice budget report client meeting kitchen tiles ' +
  'paint website newsletter photos archive renew insurance dentist school project outline agenda notes ' +
  'supplier quote schedule travel tickets hotel summary slides contract feedback update backup').split(' ');

export interface WorkspaceShape {
  tasks: number;
  projects: number;
  /** Bytes of note HTML per project page, roughly. */
  notesPerProject: number;
  /** Done tasks spread over the past year, on top of `tasks`. */
  completed: number;
}

export const LARGE: WorkspaceShape = { tasks: 2000, projects: 40, notesPerProject: 104_000, completed: 5000 };

export function largeWorkspace(shape: WorkspaceShape = LARGE, seed = 1): Workspace {
  const rnd = random(seed);
  const pick = <T>(items: readonly T[]): T => items[Math.floor(rnd() * items.length)]!;
  const words = (n: number) => Array.from({ length: n }, () => pick(WORDS)).join(' ');
  const sentence = () => {
    const s = words(6 + Math.floor(rnd() * 14));
    return s[0]!.toUpperCase() + s.slice(1) + '.';
  };
  const uuid = () => {
    const h = () => Math.floor(rnd() * 0x10000).toString(16).padStart(4, '0');
    return `${h()}${h()}-${h()}-4${h().slice(1)}-a${h().slice(1)}-${h()}${h()}${h()}`;
  };

  const notes = (bytes: number) => {
    const parts: string[] = [];
    let size = 0;
    while (size < bytes) {
      const kind = rnd();
      let html: string;
      if (kind < 0.6) html = `<p>${sentence()} ${sentence()} <b>${words(2)}</b> ${sentence()}</p>`;
      else if (kind < 0.8) html = `<ul>${Array.from({ length: 4 }, () => `<li>${sentence()}</li>`).join('')}</ul>`;
      else if (kind < 0.95) html = `<h3>${words(3)}</h3>`;
      else html = `<table><tbody>${Array.from({ length: 4 }, () => `<tr><td>${words(2)}</td><td>${words(3)}</td><td>${Math.floor(rnd() * 1000)}</td></tr>`).join('')}</tbody></table>`;
      parts.push(html);
      size += html.length;
    }
    return parts.join('');
  };

  const S = defaults();
  const now = today();
  const week = weekOf(now, 0);
  const projects: Page[] = [];
  for (let i = 0; i < shape.projects; i++) {
    const subpages = ['Notes', 'Plan', 'Research'].slice(0, 1 + (i % 3)).map((name, j, all) => ({
      id: uuid(),
      name,
      html: notes(shape.notesPerProject / all.length),
      rules: (['none', 'ruled', 'grid'] as const)[j % 3]!,
      pageColor: '',
      map: null,
    }));
    projects.push({
      id: uuid(),
      name: `${words(1)[0]!.toUpperCase()}${words(2).slice(1)}`,
      color: PALETTE[i % PALETTE.length]!,
      notes: [],
      rules: 'none',
      subpages,
      activeSubpage: subpages[0]!.id,
    });
  }
  S.pages.splice(1, 0, ...projects);

  const places: Place[] = ['planned', 'planned', 'planned', 'inbox', 'waiting', 'project', 'project'];
  const categories: Category[] = ['first', 'major', 'minor'];
  for (let i = 0; i < shape.tasks; i++) {
    const place = pick(places);
    const page = place === 'project' ? pick(projects).id : 'home';
    const date = place === 'planned' ? addDays(week, Math.floor(rnd() * 70) - 42) : '';
    const done = place === 'planned' && date < now && rnd() < 0.8;
    const task: Task = {
      id: uuid(),
      text: sentence(),
      place,
      page,
      date,
      category: pick(categories),
      done,
      completedAt: done ? date : '',
      archived: done && rnd() < 0.5,
      created: addDays(now, -Math.floor(rnd() * 120)),
      tags: rnd() < 0.3 ? [pick(['1', '2', '3'] as const), pick(['A', 'B', 'C'] as const)] : [],
      deps: [],
      deadline: rnd() < 0.1 ? addDays(now, Math.floor(rnd() * 30)) : '',
      repeat: rnd() < 0.05 ? pick(['daily', 'weekly', 'monthly'] as const) : '',
      follow: place === 'waiting' && rnd() < 0.5 ? addDays(now, Math.floor(rnd() * 20)) : '',
      followMode: '',
      person: place === 'waiting' ? pick(['Alex', 'Sam', 'Robin', 'Jo', 'Kim']) : '',
    };
    if (task.follow) task.followMode = 'date';
    S.tasks.push(task);
  }
  // A year of finished work, as the weekly review leaves it: mostly archived, on every page.
  for (let i = 0; i < shape.completed; i++) {
    const completedAt = addDays(now, -1 - Math.floor(rnd() * 364));
    const page = rnd() < 0.4 ? 'home' : pick(projects).id;
    S.tasks.push({
      id: uuid(),
      text: sentence(),
      place: page === 'home' ? pick(['planned', 'inbox'] as const) : 'project',
      page,
      date: page === 'home' ? completedAt : '',
      category: pick(categories),
      done: true,
      completedAt,
      archived: completedAt < addDays(now, -7),
      created: addDays(completedAt, -Math.floor(rnd() * 30)),
      tags: rnd() < 0.3 ? [pick(['1', '2', '3'] as const)] : [],
      deps: [],
      deadline: '',
      repeat: '',
      follow: '',
      followMode: '',
      person: '',
    });
  }
  return S;
}
