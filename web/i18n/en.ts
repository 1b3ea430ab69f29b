// English base table: every key of the interface, in catalogue order. Keys are whole dotted
// strings (a key may be the prefix of another), never a path into nested objects. The texts live
// in en.json so the base and the language packs share one format and one validator.
import base from './en.json';

export const en: Record<string, unknown> = base;
