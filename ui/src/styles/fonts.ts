// The faces the page carries itself. Each subset file declares its Unicode
// range, so the browser loads a subset only when a text needs it: Vietnamese
// and Russian texts keep the interface's own faces, and the Thai language's
// name and texts never wait for a system font. Chinese, Japanese and Korean
// come from the system (scripts/setup installs them), their faces being
// several megabytes each.
import "@fontsource/manrope/latin-400.css";
import "@fontsource/manrope/latin-ext-400.css";
import "@fontsource/manrope/vietnamese-400.css";
import "@fontsource/manrope/cyrillic-400.css";
import "@fontsource/manrope/latin-500.css";
import "@fontsource/manrope/latin-ext-500.css";
import "@fontsource/manrope/vietnamese-500.css";
import "@fontsource/manrope/cyrillic-500.css";
import "@fontsource/manrope/latin-600.css";
import "@fontsource/manrope/latin-ext-600.css";
import "@fontsource/manrope/vietnamese-600.css";
import "@fontsource/manrope/cyrillic-600.css";
import "@fontsource/manrope/latin-700.css";
import "@fontsource/manrope/latin-ext-700.css";
import "@fontsource/manrope/vietnamese-700.css";
import "@fontsource/manrope/cyrillic-700.css";
import "@fontsource/manrope/latin-800.css";
import "@fontsource/manrope/latin-ext-800.css";
import "@fontsource/manrope/vietnamese-800.css";
import "@fontsource/manrope/cyrillic-800.css";
import "@fontsource/unbounded/latin-500.css";
import "@fontsource/unbounded/latin-ext-500.css";
import "@fontsource/unbounded/vietnamese-500.css";
import "@fontsource/unbounded/cyrillic-500.css";
import "@fontsource/unbounded/latin-700.css";
import "@fontsource/unbounded/latin-ext-700.css";
import "@fontsource/unbounded/vietnamese-700.css";
import "@fontsource/unbounded/cyrillic-700.css";
import "@fontsource/dm-mono/latin-400.css";
import "@fontsource/dm-mono/latin-ext-400.css";
import "@fontsource/dm-mono/latin-500.css";
import "@fontsource/dm-mono/latin-ext-500.css";
import "@fontsource/noto-sans-thai/thai-400.css";
import "@fontsource/noto-sans-thai/thai-500.css";
import "@fontsource/noto-sans-thai/thai-600.css";
import "@fontsource/noto-sans-thai/thai-700.css";
