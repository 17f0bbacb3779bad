// The twelve-page tutorial that welcomes a new workspace. It fills the dialog frame; however it
// closes, the frame records it as seen (see setTutorialActive in modal.ts).
import { BRANDS, DEFAULT_BRAND } from '../model/document';
import { S } from '../state/store';
import { btn, byId, el } from '../ui/dom';
import { closeModal, openModal, setTutorialActive } from './modal';
import { ratingNode } from './ratings';

type Illustration =
  | { kind: 'logo' }
  | { kind: 'list'; title: string; rows: readonly string[]; boxes?: boolean }
  | { kind: 'sidebar' }
  | { kind: 'ratings' };

interface TutorialPage {
  title: string;
  lead: string;
  body: readonly string[];
  art: Illustration;
}

const COLLEAGUE = 'Maren';
const WELCOME_LEAD = 'Get things out of the way to get on with your day.';

const PAGES: readonly TutorialPage[] = [
  {
    title: 'Welcome', lead: WELCOME_LEAD,
    body: ['Being productive is not about spending more time organising. It is about a clear mind, commitments you have under control, and finishing the things that matter.'],
    art: { kind: 'logo' },
  },
  {
    title: 'The Inbox', lead: 'Get it out of your head.',
    body: [
      'Everything starts in the Inbox: whatever comes to mind, write it down here and stop carrying it around.',
      'A large Inbox at first is normal. It shrinks as tasks get done, and the weekly review decides where each item belongs.',
    ],
    art: { kind: 'list', title: 'Inbox', rows: [`Email ${COLLEAGUE} about the draft`, 'Pay the electric bill', 'Idea for a new project'] },
  },
  {
    title: 'First 30', lead: 'Small tasks. Big results.',
    body: [
      'Give the first 30 minutes of your day to tasks of five minutes or less: a quick reply, a bill, a load of laundry.',
      'Spread them over the week. Knowing when they will happen frees your mind for the bigger work.',
    ],
    art: { kind: 'list', title: 'First 30 · 30 minutes', rows: ['Send email · 5 min', 'Pay bill · 3 min', 'Start laundry · 5 min'], boxes: true },
  },
  {
    title: 'Major Tasks', lead: 'Make today count.',
    body: [
      'Major Tasks are what must be done today: project work, assignments, appointments.',
      'Be realistic about how many fit in a day. They are the day’s main commitments.',
    ],
    art: { kind: 'list', title: 'Major Tasks', rows: ['Finish project proposal', 'Doctor appointment · 2 PM'], boxes: true },
  },
  {
    title: 'Minor Tasks', lead: 'Make progress when you can.',
    body: [
      'Minor Tasks are worth doing but not essential today, and take longer than a First 30 task.',
      'Do them when time permits, or carry them forward to another day.',
    ],
    art: { kind: 'list', title: 'Minor Tasks', rows: ['Organize files', 'Read project notes'], boxes: true },
  },
  {
    title: 'Waiting', lead: 'Don’t let someone else’s responsibilities clutter your mind.',
    body: [
      'Keep track of what waits on someone else in the Waiting list.',
      'Give it a follow-up date and a reminder lands in your Inbox when the day comes, so you never need to keep reminding yourself.',
    ],
    art: { kind: 'list', title: 'Waiting on', rows: [`${COLLEAGUE} · Website materials`, 'Follow up Monday → Inbox'] },
  },
  {
    title: 'Reference', lead: 'Keep information without creating unnecessary tasks.',
    body: ['Keep links, documents, pictures and other material you may need later on the Reference page. Not everything needs an action.'],
    art: { kind: 'list', title: 'Reference', rows: ['Website links', 'Project PDF', 'Useful notes'] },
  },
  {
    title: 'Future Tasks', lead: 'Give tomorrow its own space.',
    body: [
      'A task that belongs to a later date can be scheduled for that day and kept out of sight until then.',
      'Review what is coming up under Future Tasks in the Other menu, and during your weekly review.',
    ],
    art: { kind: 'list', title: 'Future Tasks', rows: ['Dec 26 · Check winter sale', 'Jan 4 · Renew membership'] },
  },
  {
    title: 'Semi-hide a project', lead: 'Keep today’s projects in sight.',
    body: [
      'With the tabs in the vertical sidebar, choose “Semi-hide project” from a project’s context menu: its name goes and its coloured dot stays.',
      'Hover over the dot to see the name, or click it to open the project as before. “Unhide project” brings the name back.',
    ],
    art: { kind: 'sidebar' },
  },
  {
    title: 'Deferred Projects', lead: 'Not every good idea needs to happen today.',
    body: [
      'Park the ideas you cannot pursue yet on the Deferred Projects page, so they are kept without weighing on you.',
      'From time to time, reassess them: promote one to an active project, keep it for later, or let it go.',
    ],
    art: { kind: 'list', title: 'Deferred Projects', rows: ['New product idea', 'Home improvement project', 'Review in three months'] },
  },
  {
    title: 'Effort and Reward', lead: 'Choose projects worth your time.',
    body: [
      'Rate a deferred project on two separate scales: the effort it takes, from 1 to 3, and the reward it brings, gold, silver or bronze.',
      'A gold project of low effort is your best bet; a bronze one of high effort is a candidate to drop.',
    ],
    art: { kind: 'ratings' },
  },
  {
    title: 'Weekly Review', lead: 'Finish your week with a clear mind.',
    body: [
      'On your review day, look back at the work you finished, process the Inbox and the Waiting items, and plan the week ahead.',
      'Then trust the plan and get on with it.',
      WELCOME_LEAD,
    ],
    art: { kind: 'list', title: 'Weekly Review', rows: ['✓ Review completed work', '✓ Process Inbox and Waiting', '✓ Plan next week'] },
  },
];

const SIDEBAR: readonly { name: string; color: string }[] = [
  { name: 'Newsletter', color: '#3485d6' },
  { name: '', color: '#af6ace' },
  { name: 'Website', color: '#229469' },
];

export function tutorialIllustration(art: Illustration): HTMLElement {
  const card = el('div', `tutorial-art ${art.kind}`);
  switch (art.kind) {
    case 'logo': {
      const brand = BRANDS[Object.hasOwn(BRANDS, S.settings.branding) ? S.settings.branding : DEFAULT_BRAND]!;
      const logo = el('img', 'tutorial-logo');
      logo.src = brand.logo;
      logo.alt = brand.name;
      card.append(logo);
      break;
    }
    case 'list':
      card.append(el('strong', 'tutorial-list-title', art.title));
      for (const row of art.rows) card.append(el('div', 'tutorial-list-row', `${art.boxes ? '☐' : '·'} ${row}`));
      break;
    case 'sidebar': {
      card.append(el('strong', 'tutorial-list-title', 'Your project sidebar'));
      for (const project of SIDEBAR) {
        const row = el('div', 'tutorial-project');
        row.style.setProperty('--tab-color', project.color);
        const dot = el('span', 'tutorial-dot');
        dot.style.background = project.color;
        row.append(dot);
        if (project.name) row.append(el('span', 'tutorial-project-name', project.name), el('span', 'tutorial-chevron', '›'));
        card.append(row);
      }
      card.append(el('p', 'tutorial-caption', 'The purple project is semi-hidden.'));
      break;
    }
    case 'ratings': {
      const grid = el('table', 'tutorial-ratings');
      const head = el('tr');
      head.append(el('th', undefined, 'Reward'), ...['Low', 'Moderate', 'High'].map((e) => el('th', undefined, `${e} effort`)));
      grid.append(head);
      for (const [reward, label] of [['gold', 'Gold'], ['silver', 'Silver'], ['bronze', 'Bronze']] as const) {
        const line = el('tr');
        line.append(el('th', undefined, label));
        for (const effort of [1, 2, 3] as const) {
          const cell = el('td');
          cell.append(ratingNode({ effort, reward })!);
          line.append(cell);
        }
        grid.append(line);
      }
      card.append(grid);
      break;
    }
  }
  return card;
}

function showPage(index: number): void {
  const page = PAGES[index]!;
  const frame = byId('modal');
  const body = byId('modalBody');
  byId('modalTitle').textContent = page.title;

  const progress = el('div', 'tutorial-progress');
  const bar = el('div', 'tutorial-bar');
  const fill = el('div', 'tutorial-fill');
  fill.style.width = `${((index + 1) / PAGES.length) * 100}%`;
  bar.append(fill);
  progress.append(el('span', 'tutorial-count', `${index + 1} of ${PAGES.length}`), bar);

  const text = el('div', 'tutorial-text');
  text.append(el('h3', 'tutorial-lead', page.lead), ...page.body.map((p) => el('p', undefined, p)));
  const content = el('div', 'tutorial-content');
  content.append(text, tutorialIllustration(page.art));

  const row = el('div', 'modal-actions');
  const back = btn('Back', () => showPage(index - 1), 'outline');
  back.disabled = index === 0;
  const last = index === PAGES.length - 1;
  row.append(
    btn('Skip tutorial', closeModal, 'outline tutorial-skip'),
    back,
    btn(last ? 'Get started' : 'Next', () => (last ? closeModal() : showPage(index + 1)), 'primary'),
  );
  body.replaceChildren(progress, content, row);

  frame.scrollTop = 0;
  body.scrollTop = 0;
  frame.style.animation = 'none';
  void frame.offsetWidth;
  frame.style.animation = '';
  frame.focus({ preventScroll: true });
}

export function showTutorial(): void {
  openModal('Tutorial', () => {}, true);
  byId('modalBackdrop').classList.add('tutorial');
  byId('modal').classList.add('tutorial');
  setTutorialActive(true, () => {
    byId('modalBackdrop').classList.remove('tutorial');
    byId('modal').classList.remove('tutorial');
  });
  showPage(0);
}
