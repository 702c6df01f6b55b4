// The flags shown beside the language names, as bundled SVG files.

import f_us from 'flag-icons/flags/4x3/us.svg';
import f_th from 'flag-icons/flags/4x3/th.svg';
import f_jp from 'flag-icons/flags/4x3/jp.svg';
import f_kr from 'flag-icons/flags/4x3/kr.svg';
import f_vn from 'flag-icons/flags/4x3/vn.svg';
import f_cn from 'flag-icons/flags/4x3/cn.svg';
import f_es from 'flag-icons/flags/4x3/es.svg';
import f_fr from 'flag-icons/flags/4x3/fr.svg';
import f_de from 'flag-icons/flags/4x3/de.svg';
import f_br from 'flag-icons/flags/4x3/br.svg';
import f_ru from 'flag-icons/flags/4x3/ru.svg';
import f_pl from 'flag-icons/flags/4x3/pl.svg';
import f_nl from 'flag-icons/flags/4x3/nl.svg';
import f_se from 'flag-icons/flags/4x3/se.svg';
import f_no from 'flag-icons/flags/4x3/no.svg';
import f_fi from 'flag-icons/flags/4x3/fi.svg';
import f_id from 'flag-icons/flags/4x3/id.svg';
import f_my from 'flag-icons/flags/4x3/my.svg';
import f_in from 'flag-icons/flags/4x3/in.svg';
import f_la from 'flag-icons/flags/4x3/la.svg';
import f_mn from 'flag-icons/flags/4x3/mn.svg';
import f_kh from 'flag-icons/flags/4x3/kh.svg';

export const flags = {
  us: f_us,
  th: f_th,
  jp: f_jp,
  kr: f_kr,
  vn: f_vn,
  cn: f_cn,
  es: f_es,
  fr: f_fr,
  de: f_de,
  br: f_br,
  ru: f_ru,
  pl: f_pl,
  nl: f_nl,
  se: f_se,
  no: f_no,
  fi: f_fi,
  id: f_id,
  my: f_my,
  in: f_in,
  la: f_la,
  mn: f_mn,
  kh: f_kh,
};
