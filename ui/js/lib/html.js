// Preact with htm templates: the only view layer of the page (ES modules, no bundler).
import { h, render, Fragment } from '../../vendor/preact.js';
import htm from '../../vendor/htm.js';

export const html = htm.bind(h);
export { h, render, Fragment };
export { useState, useEffect, useMemo, useRef, useCallback, useLayoutEffect } from '../../vendor/hooks.js';
