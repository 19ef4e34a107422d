// What a careful user relies on, in the portable edition with the shipped catalog (trust_suite.mjs).
import { EDITIONS, trustSuite } from './trust_suite.mjs';

trustSuite(EDITIONS.portable);
