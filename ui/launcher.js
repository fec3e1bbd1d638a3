const invoke = window.__SHELL__.invoke;

// Path data of the Lucide icons plus, folder-open, folder, arrow-right and x.
const ICONS = {
  plus: '<path d="M5 12h14"/><path d="M12 5v14"/>',
  folderOpen:
    '<path d="m6 14 1.5-2.9A2 2 0 0 1 9.24 10H20a2 2 0 0 1 1.94 2.5l-1.54 6a2 2 0 0 1-1.95 1.5H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h3.9a2 2 0 0 1 1.69.9l.81 1.2a2 2 0 0 0 1.67.9H18a2 2 0 0 1 2 2v2"/>',
  folder:
    '<path d="M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z"/>',
  arrowRight: '<path d="M5 12h14"/><path d="m12 5 7 7-7 7"/>',
  x: '<path d="M18 6 6 18"/><path d="m6 6 12 12"/>',
};

const STARTED_KEY = 'mf:started';

// Unicode White_Space, the set every trim of the app uses (String.prototype.trim
// differs: it keeps U+0085 and drops U+FEFF).
const EDGE_SPACE =
  /^[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;

// Set while a create_site or pick_folder call is pending, so a second
// submission or folder request is held back instead of racing the first.
let creating = false;
let picking = false;

function $(id) {
  return document.getElementById(id);
}

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  node.append(...children);
  return node;
}

function icon(key) {
  const template = document.createElement('template');
  template.innerHTML =
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 24 24" fill="none" ' +
    'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" ' +
    'class="lucide" aria-hidden="true">' + ICONS[key] + '</svg>';
  return template.content.firstElementChild;
}

function showError(text) {
  const line = $('error');
  line.textContent = text == null ? '' : String(text);
  line.hidden = line.textContent === '';
}

function setStarting(name) {
  const starting = Boolean(name);
  $('starting').hidden = !starting;
  $('home').hidden = starting;
  $('starting-name').textContent = starting ? name : '';
}

// The first button of the list item of the site at `path`, or nothing.
function buttonOf(path) {
  const item = [...$('sites').children].find((li) => li.dataset.path === path);
  return item ? item.querySelector('button') : null;
}

async function open(path, name) {
  showError('');
  setStarting(name || path);
  // The view's one focus stop, so that the keyboard stays in the page.
  $('starting').focus();
  try {
    await invoke('open_site', { path });
  } catch (err) {
    // On success the window is already on its way to the editor.
    setStarting();
    showError(String(err));
    await render();
    (buttonOf(path) || $('new-name')).focus();
  }
}

// After a Remove: the item that took its place, else the one before it, else the field.
function focusAfterRemoving(index) {
  const items = $('sites').children;
  const item = items[Math.min(index, items.length - 1)];
  (item ? item.querySelector('button') : $('new-name')).focus();
}

async function render() {
  const sites = await invoke('list_sites', {});
  $('recent-title').hidden = sites.length === 0;
  $('sites').replaceChildren(
    ...sites.map((site) => {
      const name = el('strong', {}, site.name);
      // The hidden space keeps the badge a word of its own when read out.
      if (site.running)
        name.append(el('span', { className: 'badge' }, el('span', { className: 'visually-hidden' }, ' '), 'OPEN'));

      const buttons = [];
      if (site.exists) {
        buttons.push(
          el(
            'button',
            {
              className: 'primary',
              ariaLabel: (site.running ? 'Back to editor of ' : 'Open ') + site.name,
              onclick: () => { open(site.path, site.name); },
            },
            site.running ? 'Back to editor' : 'Open',
            icon('arrowRight'),
          ),
          el(
            'button',
            {
              className: 'link',
              ariaLabel: 'Show folder of ' + site.name,
              onclick: () => { invoke('reveal', { path: site.path }).catch(() => {}); },
            },
            icon('folder'),
            'Show folder',
          ),
        );
      }
      buttons.push(
        el(
          'button',
          {
            className: 'link',
            title: 'Remove from this list (the folder is not deleted)',
            ariaLabel: 'Remove ' + site.name + ' from the list',
            onclick: async (event) => {
              const index = [...$('sites').children].indexOf(event.currentTarget.closest('li'));
              try {
                await invoke('forget_site', { path: site.path });
              } catch {
                return;
              }
              render().then(() => focusAfterRemoving(index), () => {});
            },
          },
          icon('x'),
          'Remove',
        ),
      );

      const pathLine = site.exists ? site.path : site.path + ' (missing)';
      const item = el(
        'li',
        site.exists ? {} : { className: 'missing' },
        el('div', { className: 'site' }, name, el('span', { className: 'mono' }, pathLine)),
        ...buttons,
      );
      item.dataset.path = site.path;
      return item;
    }),
  );
  return sites;
}

async function pickFolder() {
  if (picking) return;
  picking = true;
  try {
    showError('');
    let path;
    try {
      path = await invoke('pick_folder', {});
    } catch {
      return;
    }
    if (path) await open(path);
  } finally {
    picking = false;
  }
}

$('new-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  if (creating) return;
  const field = $('new-name');
  const name = field.value.replace(EDGE_SPACE, '');
  if (!name) {
    field.focus();
    return;
  }
  creating = true;
  try {
    showError('');
    let path;
    try {
      path = await invoke('create_site', { name });
    } catch (err) {
      showError(String(err));
      return;
    }
    await open(path, name);
  } finally {
    creating = false;
  }
});

$('open-folder').addEventListener('click', () => {
  pickFolder();
});

// The page's controls form one ring: Tab past the last one comes back to the
// first, and Shift+Tab past the first to the last. Otherwise the keyboard
// would leave the page for the window, which has no other stop for it.
document.addEventListener('keydown', (event) => {
  // Shift+Tab arrives with the key unidentified (the keyboard's left tab), the code Tab.
  if ((event.key !== 'Tab' && event.code !== 'Tab') || event.altKey || event.ctrlKey || event.metaKey) return;
  const controls = [...document.querySelectorAll('input, button')].filter(
    (control) => !control.disabled && control.getClientRects().length > 0,
  );
  const at = controls.indexOf(document.activeElement);
  const end = event.shiftKey ? 0 : controls.length - 1;
  if (at !== -1 && at !== end) return;
  event.preventDefault();
  if (controls.length > 0) controls[event.shiftKey ? controls.length - 1 : 0].focus();
});

(async () => {
  $('sites-folder').textContent = await invoke('sites_folder', {});
  const sites = await render();
  const fragment = location.hash.replace(/^#/, '');

  if (fragment === 'new') {
    $('new-name').focus();
    return;
  }
  if (fragment === 'open') {
    pickFolder();
    return;
  }
  if (fragment === '' && !sessionStorage.getItem(STARTED_KEY)) {
    sessionStorage.setItem(STARTED_KEY, '1');
    const first = sites.find((site) => site.exists);
    if (first) {
      open(first.path, first.name);
      return;
    }
  }
  sessionStorage.setItem(STARTED_KEY, '1');
  if (sites.length === 0) $('new-name').focus();
})();
