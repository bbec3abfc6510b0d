// The pages' faces, bundled with the pages (nothing is fetched from the
// network): Onest for text, the CJK faces split by Unicode range so a page
// loads only the slices its text uses, Geist and JetBrains Mono, and
// Material Symbols Rounded for icons.
import '@fontsource/onest/cyrillic-400.css';
import '@fontsource/onest/cyrillic-500.css';
import '@fontsource/onest/cyrillic-600.css';
import '@fontsource/onest/cyrillic-700.css';
import '@fontsource/onest/latin-400.css';
import '@fontsource/onest/latin-500.css';
import '@fontsource/onest/latin-600.css';
import '@fontsource/onest/latin-700.css';
import '@fontsource/onest/latin-ext-400.css';
import '@fontsource/onest/latin-ext-500.css';
import '@fontsource/onest/latin-ext-600.css';
import '@fontsource/onest/latin-ext-700.css';
import '@fontsource-variable/noto-sans-jp';
import '@fontsource-variable/noto-sans-kr';
import '@fontsource/geist';
import '@fontsource/jetbrains-mono/cyrillic-400.css';
import '@fontsource/jetbrains-mono/cyrillic-ext-400.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-ext-400.css';
import '@fontsource/jetbrains-mono/vietnamese-400.css';
import '@fontsource/material-symbols-rounded';
