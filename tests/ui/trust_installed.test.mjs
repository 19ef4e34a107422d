// What a careful user relies on, in the installed edition with the shipped catalog (trust_suite.mjs).
import { EDITIONS, trustSuite } from './trust_suite.mjs';

trustSuite(EDITIONS.installed);
