// The dialogs a careful user relies on, in the installed edition with the shipped catalog (trust_suite.mjs).
import { EDITIONS, trustDialogs } from './trust_suite.mjs';

trustDialogs(EDITIONS.installed);
