import type { DictionaryEntry } from './dictionary';
import { Icon } from './icons';

export interface DetailPanelProps {
  entry: DictionaryEntry;
  onClose: () => void;
}

function GlossBox({ label, value }: { label: string; value: string }) {
  return (
    <div class="gloss-box">
      <p class="box-label">{label}</p>
      <p class="gloss-value">{value}</p>
    </div>
  );
}

function ExampleBox({ kind, label, sentence }: { kind: 'karen' | 'other'; label: string; sentence: string }) {
  return (
    <div class={`example-box example-box--${kind}`}>
      <p class="box-label">{label}</p>
      <p class="example-sentence">{sentence}</p>
    </div>
  );
}

// Shows one entry in full. Texts are text children only, never markup.
export function DetailPanel({ entry, onClose }: DetailPanelProps) {
  const karenExample = entry['Karen Example'];
  const englishExample = entry['English Example'];
  const burmeseExample = entry['Burmese Example'];
  const hasExamples = karenExample !== null || englishExample !== null || burmeseExample !== null;
  return (
    <div class="detail-panel fade-in">
      <div class="detail-header">
        <p class="detail-label">Detail</p>
        <button type="button" class="close-button" aria-label="Close detail" onClick={onClose}>
          <Icon name="cross" class="close-icon" />
        </button>
      </div>
      <div class="detail-body">
        <div class="detail-headword-group">
          <h2 class="detail-headword">{entry.Karen ?? ''}</h2>
          {entry['Word Class'] !== null && <span class="detail-badge">{entry['Word Class']}</span>}
        </div>
        <div class="gloss-group">
          <GlossBox label="English" value={entry.English ?? ''} />
          {entry.Burmese !== null && <GlossBox label="Burmese" value={entry.Burmese} />}
        </div>
        {hasExamples && (
          <div class="examples-group">
            <p class="examples-heading">Examples</p>
            <div class="example-boxes">
              {karenExample !== null && <ExampleBox kind="karen" label="Karen" sentence={karenExample} />}
              {englishExample !== null && <ExampleBox kind="other" label="English" sentence={englishExample} />}
              {burmeseExample !== null && <ExampleBox kind="other" label="Burmese" sentence={burmeseExample} />}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
