// The letter a badge shows for a name: its first character as a reader sees
// it, upper-cased. A character is a grapheme (an emoji, a letter with its
// marks), never half of one. A Thai or Lao name may begin with a vowel that
// is written before its consonant (เ แ โ ใ ไ, ເ … ໄ) and means nothing
// alone; the badge then shows it with that consonant.
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });
const LEADING_VOWEL = /^[\u0E40-\u0E44\u0EC0-\u0EC4]$/u;

export function initialOf(text: string, fallback = "?"): string {
  const parts = graphemes.segment(text.trim())[Symbol.iterator]();
  const first = parts.next();
  if (first.done) return fallback;
  let letter = first.value.segment;
  if (LEADING_VOWEL.test(letter)) {
    const next = parts.next();
    if (!next.done) letter += next.value.segment;
  }
  return letter.toUpperCase();
}
