import { BurmeseLang, KarenLang, type DictionaryEntry } from './dictionary';
import { Icon } from './icons';

export interface DetailPanelProps {
  entry: DictionaryEntry;
  onClose: () => void;
}

// `lang` is the language of the value, or undefined for the page's own English.
function GlossBox({ label, value, lang }: { label: string; value: string; lang?: string }) {
  return (
    <div class="gloss-box">
      <p class="box-label">{label}</p>
      <p class="gloss-value" lang={lang}>
        {value}
      </p>
    </div>
  );
}

function ExampleBox(props: { kind: 'karen' | 'other'; label: string; sentence: string; lang?: string }) {
  const { kind, label, sentence, lang } = props;
  return (
    <div class={`example-box example-box--${kind}`}>
      <p class="box-label">{label}</p>
      <p class="example-sentence" lang={lang}>
        {sentence}
      </p>
    </div>
  );
}

// Shows one entry in full, as a region named "Detail". Texts are text children
// only, never markup; Karen and Burmese ones carry their language.
export function DetailPanel({ entry, onClose }: DetailPanelProps) {
  const karenExample = entry['Karen Example'];
  const englishExample = entry['English Example'];
  const burmeseExample = entry['Burmese Example'];
  const hasExamples = karenExample !== null || englishExample !== null || burmeseExample !== null;
  return (
    <section class="detail-panel fade-in" aria-label="Detail">
      <div class="detail-header">
        <p class="detail-label">
          Detail
        </p>
        <button type="button" class="close-button" aria-label="Close detail" onClick={onClose}>
          <Icon name="cross" class="close-icon" />
        </button>
      </div>
      <div class="detail-body">
        <div class="detail-headword-group">
          <h2 class="detail-headword" lang={KarenLang}>
            {entry.Karen ?? ''}
          </h2>
          {entry['Word Class'] !== null && <span class="detail-badge">{entry['Word Class']}</span>}
        </div>
        <div class="gloss-group">
          <GlossBox label="English" value={entry.English ?? ''} />
          {entry.Burmese !== null && <GlossBox label="Burmese" value={entry.Burmese} lang={BurmeseLang} />}
        </div>
        {hasExamples && (
          <div class="examples-group">
            <p class="examples-heading">Examples</p>
            <div class="example-boxes">
              {karenExample !== null && (
                <ExampleBox kind="karen" label="Karen" sentence={karenExample} lang={KarenLang} />
              )}
              {englishExample !== null && <ExampleBox kind="other" label="English" sentence={englishExample} />}
              {burmeseExample !== null && (
                <ExampleBox kind="other" label="Burmese" sentence={burmeseExample} lang={BurmeseLang} />
              )}
            </div>
          </div>
        )}
      </div>
    </section>
  );
}
