import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import AboutView from '../views/AboutView.vue'
import HomeView from '../views/HomeView.vue'
import SettingsView from '../views/SettingsView.vue'

// No catch-all: the native asset server answers every unknown path with the entry page, and the
// window only ever navigates to these three.
export const routes: readonly RouteRecordRaw[] = [
  { path: '/', name: 'home', component: HomeView },
  { path: '/settings', name: 'settings', component: SettingsView },
  { path: '/about', name: 'about', component: AboutView },
]

export function createAppRouter() {
  return createRouter({ history: createWebHistory('/'), routes })
}

export default createAppRouter()
