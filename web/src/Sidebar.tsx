import type { LanguageFilter } from './search';
import { Icon, type IconName } from './icons';

const filterButtons: readonly { value: LanguageFilter; label: string; icon: IconName }[] = [
  { value: 'all', label: 'All', icon: 'lines' },
  { value: 'karen', label: 'Karen', icon: 'globe' },
  { value: 'english', label: 'English', icon: 'shortThird' },
  { value: 'burmese', label: 'Burmese', icon: 'twoLines' },
];

export interface SidebarProps {
  wordCount: string;
  filter: LanguageFilter;
  darkMode: boolean;
  onFilter: (filter: LanguageFilter) => void;
  onToggleTheme: () => void;
}

export function Sidebar({ wordCount, filter, darkMode, onFilter, onToggleTheme }: SidebarProps) {
  return (
    <aside class="sidebar">
      <div class="sidebar-header">
        {/* Decoded with the frame that first shows it: decoded off the main thread, a 1500-pixel
            image would miss the first frame and pop in a frame later. */}
        <img class="sidebar-logo" src="/logo.png" alt="TVR" decoding="sync" />
        <div class="sidebar-heading">
          <h1 class="sidebar-title">TVR Dictionary</h1>
          <p class="word-count">{wordCount}</p>
        </div>
      </div>
      <div class="filter-block">
        {/* The visible label names the navigation region of the filters. */}
        <p class="filter-label" id="filter-label">
          Language
        </p>
        <nav class="filter-list" aria-labelledby="filter-label">
          {filterButtons.map((b) => (
            <button
              type="button"
              class={b.value === filter ? 'side-button side-button--marked' : 'side-button'}
              aria-pressed={b.value === filter ? 'true' : 'false'}
              onClick={() => onFilter(b.value)}
            >
              <Icon name={b.icon} class="side-button-icon" />
              {b.label}
            </button>
          ))}
        </nav>
      </div>
      <div class="theme-block">
        <button type="button" class="side-button theme-button" onClick={onToggleTheme}>
          <Icon name={darkMode ? 'sun' : 'moon'} class="side-button-icon" />
          {darkMode ? 'Light Mode' : 'Dark Mode'}
        </button>
        <p class="sidebar-footer">v1.0 🍇 — TVR Lab, for the Karen community</p>
      </div>
    </aside>
  );
}
