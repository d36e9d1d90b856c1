// A page loaded on first use as a chunk of its own; the fallback shows until it has arrived.
import { h, type ComponentChildren, type ComponentType, type FunctionComponent, Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export type LazyPage = FunctionComponent<{ fallback?: ComponentChildren }>;

export function lazyPage(load: () => Promise<{ default: ComponentType }>): LazyPage {
  let page: ComponentType | undefined;
  let loading: Promise<void> | undefined;
  return function Lazy({ fallback }) {
    const [, setLoaded] = useState(false);
    useEffect(() => {
      if (page) return;
      let live = true;
      loading ??= load().then((module) => {
        page = module.default;
      });
      loading.then(
        () => live && setLoaded(true),
        (error) => {
          // A later visit tries again.
          loading = undefined;
          console.error('page failed to load', error);
        },
      );
      return () => {
        live = false;
      };
    }, []);
    return page ? h(page, {}) : h(Fragment, null, fallback);
  };
}
